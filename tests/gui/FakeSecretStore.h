#pragma once
// An in-memory secret store: what the settings store puts there is what a desktop
// secret service would hold.
#include <QMap>

#include "app/SecretStore.h"

namespace corvane::testing {

class FakeSecretStore final : public TSecretStore {
public:
    std::optional<QString> Read(const QString& key) override {
        const auto found = secrets.constFind(key);
        if (found == secrets.constEnd()) return std::nullopt;
        return *found;
    }
    void Write(const QString& key, const QString& secret) override { secrets.insert(key, secret); }
    void Remove(const QString& key) override { secrets.remove(key); }

    QMap<QString, QString> secrets;
};

} // namespace corvane::testing
