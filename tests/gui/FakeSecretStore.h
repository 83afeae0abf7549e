#pragma once
// The tests' secret store: what the settings store puts there is what a desktop secret
// service would hold, and the test can look. While `holding`, reads wait as they do on a
// locked keyring, until AnswerHeld().
#include <QPointer>

#include <utility>
#include <vector>

#include "app/stores/SecretStore.h"

namespace corvane::testing {

class FakeSecretStore final : public TMemorySecretStore {
public:
    bool holding = false;

    void Read(const TSecretAccount& account, QObject* context, Answer answer) override {
        if (!holding) return TMemorySecretStore::Read(account, context, std::move(answer));
        held_.push_back({account, context, std::move(answer)});
    }
    void AnswerHeld() {
        holding = false;
        for (auto& read : std::exchange(held_, {}))
            if (read.context) TMemorySecretStore::Read(read.account, read.context, read.answer);
    }

private:
    struct Held {
        TSecretAccount account;
        QPointer<QObject> context;
        Answer answer;
    };
    std::vector<Held> held_;
};

} // namespace corvane::testing
