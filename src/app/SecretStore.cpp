// QtKeychain jobs are asynchronous; settings are read and written at fixed points (start,
// close, Clear), so each job is waited for in a nested event loop with a time limit,
// which keeps a hung secret service from hanging the program.
#include "app/SecretStore.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace corvane {
namespace {

struct JobResult {
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString text;
};

// Runs the job to its end (or the time limit) and copies what it produced; the job
// deletes itself afterwards.
JobResult Run(QKeychain::Job& job, std::chrono::milliseconds timeout) {
    JobResult result;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&result, &loop](QKeychain::Job* done) {
        result.finished = true;
        result.error = done->error();
        result.errorText = done->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) result.text = read->textData();
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job.start();
    if (!result.finished) loop.exec();
    return result;
}

bool ServiceFailed(const JobResult& result) {
    return !result.finished ||
           (result.error != QKeychain::NoError && result.error != QKeychain::EntryNotFound);
}

QString Reason(const JobResult& result) {
    return result.finished ? result.errorText : QStringLiteral("no answer");
}

} // namespace

TKeychainSecretStore::TKeychainSecretStore(QString service, LogLine log, std::chrono::milliseconds timeout)
    : service_(std::move(service)), log_(std::move(log)), timeout_(timeout) {}

std::optional<QString> TKeychainSecretStore::Read(const QString& key) {
    if (!sessionOnly_) {
        auto* job = new QKeychain::ReadPasswordJob(service_);
        job->setKey(key);
        const JobResult result = Run(*job, timeout_);
        if (!ServiceFailed(result)) {
            if (result.error == QKeychain::EntryNotFound) return std::nullopt;
            return result.text;
        }
        FallBack(Reason(result));
    }
    const auto found = session_.constFind(key);
    if (found == session_.constEnd()) return std::nullopt;
    return *found;
}

void TKeychainSecretStore::Write(const QString& key, const QString& secret) {
    if (!sessionOnly_) {
        auto* job = new QKeychain::WritePasswordJob(service_);
        job->setKey(key);
        job->setTextData(secret);
        const JobResult result = Run(*job, timeout_);
        if (!ServiceFailed(result)) return;
        FallBack(Reason(result));
    }
    session_.insert(key, secret);
}

void TKeychainSecretStore::Remove(const QString& key) {
    session_.remove(key);
    if (sessionOnly_) return;
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key);
    const JobResult result = Run(*job, timeout_);
    if (ServiceFailed(result)) FallBack(Reason(result));
}

void TKeychainSecretStore::FallBack(const QString& reason) {
    if (sessionOnly_) return;
    sessionOnly_ = true;
    if (log_)
        log_(QStringLiteral("No secret service available (%1): passwords are kept for this session only.")
                 .arg(reason));
}

} // namespace corvane
