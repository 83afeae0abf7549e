// Test entry point: a QApplication exists for every test, so engine, platform and
// widget code can use the event loop, host lookup and style as in the program.
#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
    // The test servers' TLS writes go through OpenSSL's socket layer, which cannot ask for
    // MSG_NOSIGNAL: a client that left fails the write instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8());
    QStandardPaths::setTestModeEnabled(true); // per-user folders go to ~/.qttest, not the real ones
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
