// The keyring through libsecret's asynchronous calls: they run on the GLib main context,
// which is the loop Qt's event dispatcher runs, so their answers arrive as events do and
// nothing waits for them. A locked keyring asks its user to unlock it; the calls simply
// take that long.
//
// The entries use the network-password attributes (user, server, protocol, port) that
// file managers and other network clients use. Older versions stored theirs under
// server = the program's name and user = a row key; those are read when the new entry is
// missing and cleared once the new one is written.
#include "app/stores/SecretStore.h"

#include <libsecret/secret.h>

#include <QSet>

namespace corvane {

// --- Accounts ---------------------------------------------------------------------------

QString TSecretAccount::Label() const {
    return QStringLiteral("Corvane: %1@%2:%3").arg(user, host).arg(port);
}

QString TSecretAccount::Key() const {
    return QStringLiteral("%1://%2@%3:%4").arg(protocol, user, host).arg(port);
}

// --- In memory --------------------------------------------------------------------------

void TMemorySecretStore::Read(const TSecretAccount& account, QObject* context, Answer answer) {
    std::optional<QString> found;
    if (const auto it = secrets.constFind(account.Key()); it != secrets.constEnd())
        found = *it;
    else if (const auto old = legacy.constFind(account.legacyKey);
             !account.legacyKey.isEmpty() && old != legacy.constEnd())
        found = *old;
    if (context && answer) answer(found);
}

void TMemorySecretStore::Write(const TSecretAccount& account, const QString& secret) {
    secrets.insert(account.Key(), secret);
    labels.insert(account.Key(), account.Label());
    if (!account.legacyKey.isEmpty()) legacy.remove(account.legacyKey);
}

void TMemorySecretStore::Remove(const TSecretAccount& account) {
    secrets.remove(account.Key());
    labels.remove(account.Key());
    if (!account.legacyKey.isEmpty()) legacy.remove(account.legacyKey);
}

// --- The desktop's keyring --------------------------------------------------------------

namespace {

const SecretSchema* LegacySchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.qt.keychain";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"type", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

GHashTable* NewAttributes() {
    return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
}

void Put(GHashTable* attributes, const char* name, const QString& value) {
    g_hash_table_insert(attributes, g_strdup(name), g_strdup(value.toUtf8().constData()));
}

GHashTable* NetworkAttributes(const TSecretAccount& account) {
    GHashTable* attributes = NewAttributes();
    Put(attributes, "protocol", account.protocol);
    Put(attributes, "user", account.user);
    Put(attributes, "server", account.host);
    Put(attributes, "port", QString::number(account.port));
    return attributes;
}

GHashTable* LegacyAttributes(const QString& service, const QString& key) {
    GHashTable* attributes = NewAttributes();
    Put(attributes, "user", key);
    Put(attributes, "server", service);
    return attributes;
}

QString Message(GError* error) {
    return error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("no answer");
}

} // namespace

struct TKeychainSecretStore::State {
    QString legacyService;
    LogLine log;
    bool sessionOnly = false;
    // What this session wrote or removed answers reads at once; without a service it is all.
    QHash<QString, QString> session;
    QSet<QString> removed;
    int inFlight = 0;

    void FallBack(const QString& reason) {
        if (sessionOnly) return;
        sessionOnly = true;
        if (log)
            log(QStringLiteral("No secret service available (%1): passwords are kept for this session only.")
                    .arg(reason));
    }
    std::optional<QString> Known(const QString& key) const {
        if (const auto it = session.constFind(key); it != session.constEnd()) return *it;
        return std::nullopt;
    }
};

namespace {

using State = TKeychainSecretStore::State;

// One call on its way: what its answer needs, freed when it comes.
struct Pending {
    std::weak_ptr<State> state;
    TSecretAccount account;
    QPointer<QObject> context;
    TSecretStore::Answer answer;
    bool legacy = false; // the lookup under the old key
    bool clear = false;  // a removal, not a store
};

void Answered(Pending* pending, std::optional<QString> secret) {
    if (pending->context && pending->answer) pending->answer(std::move(secret));
    delete pending;
}

void LookupDone(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_finish(result, &error);
    const std::shared_ptr<State> state = pending->state.lock();
    if (error) {
        if (state) state->FallBack(Message(error));
        g_error_free(error);
        Answered(pending, std::nullopt);
        return;
    }
    if (secret) {
        const QString text = QString::fromUtf8(secret);
        secret_password_free(secret);
        // Known now: saving it unchanged asks the service nothing. An old entry is not,
        // so that the save moves it.
        if (state && !pending->legacy) state->session.insert(pending->account.Key(), text);
        Answered(pending, text);
        return;
    }
    if (state && !pending->legacy && !pending->account.legacyKey.isEmpty()) {
        pending->legacy = true;
        GHashTable* attributes = LegacyAttributes(state->legacyService, pending->account.legacyKey);
        secret_password_lookupv(LegacySchema(), attributes, nullptr, LookupDone, pending);
        g_hash_table_unref(attributes);
        return;
    }
    Answered(pending, std::nullopt);
}

void ChangeDone(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    // Both finish calls only collect the error; a clear that found nothing is no failure.
    if (pending->clear)
        secret_password_clear_finish(result, &error);
    else
        secret_password_store_finish(result, &error);
    if (const std::shared_ptr<State> state = pending->state.lock()) {
        --state->inFlight;
        if (error) state->FallBack(Message(error));
    }
    if (error) g_error_free(error);
    delete pending;
}

// Removes the account's entry (or, legacy, its old one) on the service.
void Clear(const std::shared_ptr<State>& state, const TSecretAccount& account, bool legacy) {
    ++state->inFlight;
    auto* pending = new Pending{state, account, nullptr, {}, legacy, true};
    GHashTable* attributes =
        legacy ? LegacyAttributes(state->legacyService, account.legacyKey) : NetworkAttributes(account);
    secret_password_clearv(legacy ? LegacySchema() : SECRET_SCHEMA_COMPAT_NETWORK, attributes, nullptr,
                           ChangeDone, pending);
    g_hash_table_unref(attributes);
}

} // namespace

TKeychainSecretStore::TKeychainSecretStore(QString legacyService, LogLine log)
    : state_(std::make_shared<State>()) {
    state_->legacyService = std::move(legacyService);
    state_->log = std::move(log);
}

TKeychainSecretStore::~TKeychainSecretStore() = default;

bool TKeychainSecretStore::SessionOnly() const {
    return state_->sessionOnly;
}

bool TKeychainSecretStore::Settled() const {
    return state_->inFlight == 0;
}

void TKeychainSecretStore::Read(const TSecretAccount& account, QObject* context, Answer answer) {
    const QString key = account.Key();
    if (state_->sessionOnly || state_->session.contains(key) || state_->removed.contains(key)) {
        if (context && answer) answer(state_->Known(key));
        return;
    }
    auto* pending = new Pending{state_, account, context, std::move(answer), false, false};
    GHashTable* attributes = NetworkAttributes(account);
    secret_password_lookupv(SECRET_SCHEMA_COMPAT_NETWORK, attributes, nullptr, LookupDone, pending);
    g_hash_table_unref(attributes);
}

void TKeychainSecretStore::Write(const TSecretAccount& account, const QString& secret) {
    const QString key = account.Key();
    if (state_->Known(key) == secret) return; // already there: no prompt for nothing
    state_->session.insert(key, secret);
    state_->removed.remove(key);
    if (state_->sessionOnly) return;
    ++state_->inFlight;
    auto* pending = new Pending{state_, account, nullptr, {}, false, false};
    GHashTable* attributes = NetworkAttributes(account);
    secret_password_storev(SECRET_SCHEMA_COMPAT_NETWORK, attributes, SECRET_COLLECTION_DEFAULT,
                           account.Label().toUtf8().constData(), secret.toUtf8().constData(), nullptr,
                           ChangeDone, pending);
    g_hash_table_unref(attributes);
    if (!account.legacyKey.isEmpty()) Clear(state_, account, true);
}

void TKeychainSecretStore::Remove(const TSecretAccount& account) {
    const QString key = account.Key();
    state_->session.remove(key);
    state_->removed.insert(key);
    if (state_->sessionOnly) return;
    Clear(state_, account, false);
    if (!account.legacyKey.isEmpty()) Clear(state_, account, true);
}

} // namespace corvane
