// Event sounds and the secret store where no desktop service answers (as in CI): both
// must stay harmless and never block.
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QTest>
#include <QUuid>

#include <libsecret/secret.h>

#include "app/stores/SecretStore.h"
#include "app/stores/Sounds.h"

namespace corvane {
namespace {

QString Latin(const char* text) {
    return QString::fromLatin1(text);
}

// A short, valid 8 kHz mono WAV of silence.
void WriteWav(const QString& name) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 samples = 800;
    out.writeRawData("RIFF", 4);
    out << quint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples * 2);
    for (quint32 i = 0; i < samples; ++i)
        out << qint16(0);
}

TEST(EventSounds, PlayingNeverBlocksOrFails) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(Latin("beep.wav"));
    WriteWav(wav);
    const QString notSound = dir.filePath(Latin("text.wav"));
    {
        QFile file(notSound);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a sound");
    }

    TSounds sounds;
    // Files that cannot be played never count as started; with no sound server nothing does.
    for (const QString& name : {QString(), dir.filePath(Latin("missing.wav")), dir.path()}) {
        const TSounds::Outcome outcome = sounds.Play(name);
        EXPECT_NE(outcome, TSounds::Outcome::Started) << name.toStdString();
    }
    // A later sound cuts off an earlier one; back to back, then gone at once.
    sounds.Play(wav);
    sounds.Play(notSound);
    sounds.Play(wav);
}

TEST(EventSounds, ManyPlayersComeAndGo) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(Latin("beep.wav"));
    WriteWav(wav);
    for (int i = 0; i < 5; ++i) {
        TSounds sounds;
        sounds.Play(wav);
    }
}

TEST(SecretStore, WithoutAServiceKeepsSecretsForTheSession) {
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus");
    QStringList log;
    TKeychainSecretStore store(Latin("Corvane-test"), [&log](const QString& line) { log.append(line); });
    TSecretAccount account;
    account.user = Latin("u");
    account.host = Latin("host.example");
    account.legacyKey = Latin("History/Password0");
    QObject context;
    std::optional<std::optional<QString>> answer;
    const auto read = [&] {
        answer.reset();
        store.Read(account, &context, [&answer](std::optional<QString> secret) { answer = secret; });
    };
    read(); // answered later, without holding anything up
    const bool answered = QTest::qWaitFor([&] { return answer.has_value(); }, 10000);
    if (saved.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    ASSERT_TRUE(answered);

    if (!store.SessionOnly()) GTEST_SKIP() << "a secret service answered";
    EXPECT_EQ(answer->value_or(Latin("none")), Latin("none"));
    ASSERT_EQ(log.size(), 1) << log.join(Latin("\n")).toStdString();
    EXPECT_TRUE(log.first().contains(Latin("session only")));
    store.Write(account, Latin("pw"));
    read();
    ASSERT_TRUE(answer.has_value()); // at once, from memory
    EXPECT_EQ(answer->value_or(Latin("none")), Latin("pw"));
    store.Remove(account);
    read();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value_or(Latin("none")), Latin("none"));
    EXPECT_TRUE(store.Settled());
    EXPECT_EQ(log.size(), 1);
}

// Against a running secret service (skipped without one): the entry is found under the
// network attributes other clients look up, and an entry of the old layout is read
// under its row key and moved by the next write.
TEST(SecretStore, AServiceFilesEachPasswordUnderItsAccount) {
    TKeychainSecretStore store(Latin("Corvane-test"));
    TSecretAccount account;
    account.user = Latin("u");
    account.host = QUuid::createUuid().toString(QUuid::WithoutBraces) + Latin(".example");
    account.port = 2121;
    account.legacyKey = Latin("History/Password-") + account.host;
    const QByteArray host = account.host.toUtf8(), legacyKey = account.legacyKey.toUtf8();
    QObject context;
    std::optional<std::optional<QString>> answer;
    const auto read = [&](TKeychainSecretStore& from) {
        answer.reset();
        from.Read(account, &context, [&answer](std::optional<QString> secret) { answer = secret; });
        return QTest::qWaitFor([&] { return answer.has_value(); }, 20000);
    };
    ASSERT_TRUE(read(store));
    if (store.SessionOnly()) GTEST_SKIP() << "no secret service";

    // Stored the old way: server = the program's name, user = the row key.
    static const SecretSchema legacy = [] {
        SecretSchema s{};
        s.name = "org.qt.keychain";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    ASSERT_TRUE(secret_password_store_sync(&legacy, SECRET_COLLECTION_DEFAULT, "Corvane-test", "old-pw",
                                           nullptr, nullptr, "user", legacyKey.constData(), "server",
                                           "Corvane-test", nullptr));
    TKeychainSecretStore fresh(Latin("Corvane-test"));
    ASSERT_TRUE(read(fresh));
    EXPECT_EQ(answer->value_or(Latin("none")), Latin("old-pw"));

    fresh.Write(account, Latin("new-pw"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fresh.Settled(); }, 20000));
    gchar* found =
        secret_password_lookup_sync(SECRET_SCHEMA_COMPAT_NETWORK, nullptr, nullptr, "protocol", "ftp", "user",
                                    "u", "server", host.constData(), "port", 2121, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, "new-pw");
    secret_password_free(found);
    gchar* old = secret_password_lookup_sync(&legacy, nullptr, nullptr, "user", legacyKey.constData(),
                                             "server", "Corvane-test", nullptr);
    EXPECT_EQ(old, nullptr);
    secret_password_free(old);

    fresh.Remove(account);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fresh.Settled(); }, 20000));
    TKeychainSecretStore after(Latin("Corvane-test"));
    ASSERT_TRUE(read(after));
    EXPECT_EQ(answer->value_or(Latin("none")), Latin("none"));
}

} // namespace
} // namespace corvane
