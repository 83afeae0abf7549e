// Event sounds and the secret store where no desktop service answers (as in CI): both
// must stay harmless and never block.
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QTest>

#include "app/SecretStore.h"
#include "app/Sounds.h"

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

} // namespace
} // namespace corvane
