#include "support/CliRun.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <unistd.h>

namespace corvane::test {

CliResult RunCli(const QStringList& args, const QString& home) {
    QProcess process;
    if (!home.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        process.setProcessEnvironment(environment);
    }
    // A session of its own has no terminal: a prompt fails at once instead of waiting
    // for a tester's typing.
    process.setChildProcessModifier([] { ::setsid(); });
    process.start(QStringLiteral(CORVANE_BINARY_DIR "/tools/corvane-cli"), args);
    CliResult result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

} // namespace corvane::test
