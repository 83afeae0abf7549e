#pragma once
// Runs the built corvane-cli and keeps what it printed.
#include <QString>
#include <QStringList>

#include <string>

namespace corvane::test {

struct CliResult {
    int exitCode = -1; // -1: it crashed or did not end within a minute
    std::string out, err;
};

// With `home` set, the run sees it as HOME (for its ~/.netrc and ~/.ssh). It runs
// without a terminal, so whatever it would ask on one fails.
CliResult RunCli(const QStringList& args, const QString& home = {});

} // namespace corvane::test
