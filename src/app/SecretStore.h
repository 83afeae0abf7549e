#pragma once
// Where the passwords of the connection history and of the proxy live: the desktop's
// secret service, never the settings file.
#include <QHash>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace corvane {

class TSecretStore {
public:
    virtual ~TSecretStore() = default;
    // nullopt when nothing is stored under the key.
    virtual std::optional<QString> Read(const QString& key) = 0;
    virtual void Write(const QString& key, const QString& secret) = 0;
    virtual void Remove(const QString& key) = 0;
};

// Secrets held in memory only: for one session, or where no desktop is there to ask.
class TMemorySecretStore final : public TSecretStore {
public:
    std::optional<QString> Read(const QString& key) override {
        const auto found = secrets.constFind(key);
        if (found == secrets.constEnd()) return std::nullopt;
        return *found;
    }
    void Write(const QString& key, const QString& secret) override { secrets.insert(key, secret); }
    void Remove(const QString& key) override { secrets.remove(key); }

    QHash<QString, QString> secrets;
};

// The desktop secret service through QtKeychain. When the service does not answer, the
// secrets are kept in memory for this session and the log is told once.
class TKeychainSecretStore final : public TSecretStore {
public:
    using LogLine = std::function<void(const QString&)>;
    explicit TKeychainSecretStore(QString service, LogLine log = {},
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::optional<QString> Read(const QString& key) override;
    void Write(const QString& key, const QString& secret) override;
    void Remove(const QString& key) override;

    bool SessionOnly() const { return sessionOnly_; }

private:
    void FallBack(const QString& reason);

    QString service_;
    LogLine log_;
    std::chrono::milliseconds timeout_;
    bool sessionOnly_ = false;
    QHash<QString, QString> session_;
};

} // namespace corvane
