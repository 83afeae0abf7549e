#pragma once
// Where the passwords of the connection history and of the proxy live: the desktop's
// secret service, never the settings file.
//
// A password belongs to an account (protocol, login, host, port), the attributes other
// network clients give theirs, so the desktop's password manager shows whose it is and
// those clients find it. The service may take its time (a locked keyring waits for its
// user to unlock it): reads answer later, and nothing waits for them.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

struct TSecretAccount {
    QString protocol = QStringLiteral("ftp"); // "ftps" for implicit TLS
    QString user;
    QString host;
    int port = 21;
    // The key an older version stored this password under ("History/Password0"), empty
    // when there is none: read when the account holds nothing, removed on the next write.
    QString legacyKey;

    // "Corvane: user@host:port", as the password manager lists it.
    QString Label() const;
    // One text per account, for maps.
    QString Key() const;
};

class TSecretStore {
public:
    using Answer = std::function<void(std::optional<QString>)>;
    virtual ~TSecretStore() = default;
    // nullopt when nothing is stored. The answer comes now or later; it is dropped when
    // `context` is gone by then.
    virtual void Read(const TSecretAccount& account, QObject* context, Answer answer) = 0;
    virtual void Write(const TSecretAccount& account, const QString& secret) = 0;
    virtual void Remove(const TSecretAccount& account) = 0;
    // No write or removal is still on its way to the service.
    virtual bool Settled() const { return true; }
};

// Secrets held in memory only, answering at once: for one session, or where no desktop
// is there to ask. `legacy` holds what an older version stored, by its key.
class TMemorySecretStore : public TSecretStore {
public:
    void Read(const TSecretAccount& account, QObject* context, Answer answer) override;
    void Write(const TSecretAccount& account, const QString& secret) override;
    void Remove(const TSecretAccount& account) override;

    QHash<QString, QString> secrets; // by TSecretAccount::Key()
    QHash<QString, QString> labels;  // by TSecretAccount::Key()
    QHash<QString, QString> legacy;  // by legacy key
};

// The desktop's secret service (libsecret, on the GLib main loop Qt runs). When the
// service is not there or fails, the secrets are kept in memory for this session and
// the log is told once.
class TKeychainSecretStore final : public TSecretStore {
public:
    using LogLine = std::function<void(const QString&)>;
    // legacyService: the name older versions stored their entries under.
    explicit TKeychainSecretStore(QString legacyService, LogLine log = {});
    ~TKeychainSecretStore() override;

    void Read(const TSecretAccount& account, QObject* context, Answer answer) override;
    void Write(const TSecretAccount& account, const QString& secret) override;
    void Remove(const TSecretAccount& account) override;
    bool Settled() const override;

    bool SessionOnly() const;

    struct State; // shared with the calls on their way, which may outlive the store

private:
    std::shared_ptr<State> state_;
};

} // namespace corvane
