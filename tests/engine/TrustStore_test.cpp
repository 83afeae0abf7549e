// TTrustStore on a temporary file: the three answers, reloading, the file's mode, lines
// that do not parse, and a failed save that must not leave a trust only in memory.
#include "engine/tls/TrustStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace corvane {
namespace {

const std::string kFirst =
    "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99";
const std::string kSecond =
    "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF";

unsigned ModeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(TrustStoreTest, AnswersSurviveReload) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/sub/trusted-certificates"); // folder made on save
    {
        TTrustStore store(path);
        EXPECT_EQ(store.Lookup("ftp.example.org", 990, kFirst), TrustAnswer::Unknown);
        ASSERT_TRUE(store.Trust("ftp.example.org", 990, kFirst)) << store.Error().toStdString();
        ASSERT_TRUE(store.Trust("::1", 21, kSecond)) << store.Error().toStdString();
    }
    TTrustStore store(path);
    const struct {
        const char* host;
        std::uint16_t port;
        const std::string& fingerprint;
        TrustAnswer answer;
    } kCases[] = {
        {"ftp.example.org", 990, kFirst, TrustAnswer::Trusted},
        {"FTP.Example.ORG", 990, kFirst, TrustAnswer::Trusted}, // names are case-blind
        {"ftp.example.org", 990, kSecond, TrustAnswer::Changed},
        {"ftp.example.org", 21, kFirst, TrustAnswer::Unknown}, // per port: another service
        {"::1", 21, kSecond, TrustAnswer::Trusted},
        {"127.0.0.1", 21, kSecond, TrustAnswer::Unknown},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(store.Lookup(c.host, c.port, c.fingerprint), c.answer) << c.host << ":" << c.port;

    // Trusting the new certificate replaces the old one; forgetting removes it.
    ASSERT_TRUE(store.Trust("ftp.example.org", 990, kSecond));
    ASSERT_TRUE(store.Forget("::1", 21));
    TTrustStore reloaded(path);
    EXPECT_EQ(reloaded.Lookup("ftp.example.org", 990, kSecond), TrustAnswer::Trusted);
    EXPECT_EQ(reloaded.Lookup("ftp.example.org", 990, kFirst), TrustAnswer::Changed);
    EXPECT_EQ(reloaded.Lookup("::1", 21, kSecond), TrustAnswer::Unknown);
}

TEST(TrustStoreTest, FileIsPrivateEvenWhenItWasNot) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/trusted-certificates");
    TTrustStore store(path);
    ASSERT_TRUE(store.Trust("localhost", 21, kFirst));
    EXPECT_EQ(ModeOf(path), 0600u);

    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    ASSERT_TRUE(store.Trust("localhost", 990, kSecond));
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
}

TEST(TrustStoreTest, UnreadableLinesAreSkipped) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/trusted-certificates");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const std::string text = "# comment\n"
                             "\n" +
                             kFirst + " 21 good.example.org\n" + kFirst + " 99999 port.example.org\n" +
                             kFirst + " 21x suffix.example.org\n" + "not-hex! 21 bad.example.org\n" + kFirst +
                             " 21\n" + kSecond + " 990 last.example.org"; // no line end at the end
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.close();

    TTrustStore store(path);
    EXPECT_EQ(store.Lookup("good.example.org", 21, kFirst), TrustAnswer::Trusted);
    EXPECT_EQ(store.Lookup("last.example.org", 990, kSecond), TrustAnswer::Trusted);
    for (const char* host : {"port.example.org", "suffix.example.org", "bad.example.org"})
        EXPECT_EQ(store.Lookup(host, 21, kFirst), TrustAnswer::Unknown) << host;
}

// A trust that could not be saved is not kept in memory, and nothing unstorable is taken.
TEST(TrustStoreTest, FailedSaveTrustsNothing) {
    QTemporaryDir dir;
    TTrustStore blocked(dir.path()); // a folder stands where the file would go
    EXPECT_FALSE(blocked.Trust("localhost", 21, kFirst));
    EXPECT_FALSE(blocked.Error().isEmpty());
    EXPECT_EQ(blocked.Lookup("localhost", 21, kFirst), TrustAnswer::Unknown);

    TTrustStore store(dir.path() + QStringLiteral("/trusted-certificates"));
    EXPECT_FALSE(store.Trust("two words", 21, kFirst));
    EXPECT_FALSE(store.Trust("localhost", 21, "AA BB"));
    EXPECT_FALSE(store.Trust("localhost", 0, kFirst));
}

} // namespace
} // namespace corvane
