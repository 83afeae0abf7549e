// The log file: the RTF written for a pane with coloured runs is read back by a small
// RTF reader here, and text and colours must come back as they were shown.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "app/stores/RtfWriter.h"
#include "gui/RtfReader.h"

namespace corvane {
namespace {

QString Latin(const char* text) {
    return QString::fromLatin1(text);
}

using testing::ReadChar;
using testing::RtfReader;

// A pane as the log view fills it: coloured runs, several lines, awkward characters.
struct PaneRun {
    QString text;
    QColor colour;
    bool newLine;
};

QTextDocument* MakePane(QObject* parent, const QList<PaneRun>& runs) {
    auto* document = new QTextDocument(parent);
    QTextCursor cursor(document);
    bool first = true;
    for (const PaneRun& run : runs) {
        if (run.newLine && !first) cursor.insertBlock();
        first = false;
        QTextCharFormat format;
        if (run.colour.isValid()) format.setForeground(run.colour);
        cursor.insertText(run.text, format);
    }
    return document;
}

TEST(LogFile, WrittenRtfReadsBackWithItsColours) {
    QTemporaryDir dir;
    QObject owner;
    const QList<PaneRun> runs = {
        {Latin("220 Welcome {to} C:\\ftp"), Qt::blue, true},
        {QStringLiteral("USER caf\u00e9 \u00fcber \u4e2d\u6587 \U0001F600"), Qt::darkGreen, true},
        {Latin("\tafter a tab"), Qt::darkGreen, false},
        {Latin(""), Qt::black, true},
        {Latin("530 Login incorrect."), Qt::red, true},
        {Latin("text in the pane's own colour"), QColor(), true},
    };
    const QColor paneColour(Qt::darkBlue);
    QTextDocument* pane = MakePane(&owner, runs);

    const QString name = dir.filePath(Latin("log.rtf"));
    const TLogSaveResult result = SaveRtf(*pane, name, paneColour);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray rtf = file.readAll();
    for (const char c : rtf)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "RTF must be 7-bit";

    RtfReader reader(rtf);
    ASSERT_TRUE(reader.Parse()) << rtf.constData();
    EXPECT_EQ(reader.Text(), pane->toPlainText());

    // Every character in the colour it was shown in.
    qsizetype at = 0;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const PaneRun& run = runs[i];
        if (run.newLine && i > 0) ++at; // the line break
        for (qsizetype k = 0; k < run.text.size(); ++k, ++at) {
            ASSERT_LT(at, reader.Chars().size());
            EXPECT_EQ(reader.Chars()[at].c, run.text[k]) << "run " << i;
            EXPECT_EQ(reader.Chars()[at].colour, run.colour.isValid() ? run.colour : paneColour)
                << "run " << i << " char " << k;
        }
    }
}

TEST(LogFile, NameUsesTheIsoDate) {
    const struct {
        const char* folder;
        QDate date;
        qint32 seed;
        const char* expected;
    } cases[] = {
        {"/home/u/Log", QDate(2026, 1, 2), 12345, "/home/u/Log/2026-01-02 12345.rtf"},
        {"/home/u/Log/", QDate(2026, 12, 31), -7, "/home/u/Log//2026-12-31 -7.rtf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogFileName(Latin(c.folder), c.date, c.seed), Latin(c.expected)) << c.expected;
}

TEST(LogFile, SaveReportsWhereItFailed) {
    QTemporaryDir dir;
    QObject owner;
    QTextDocument* pane = MakePane(&owner, {{Latin("221 Goodbye."), Qt::blue, true}});

    const TLogSaveResult saved = SaveLogFile(*pane, dir.path());
    ASSERT_TRUE(saved.ok) << saved.message.toStdString();
    EXPECT_TRUE(QFile::exists(saved.fileName));
    EXPECT_TRUE(
        saved.fileName.startsWith(dir.path() + Latin("/") + QDate::currentDate().toString(Qt::ISODate)));

    const QString missing = dir.filePath(Latin("no/such/folder"));
    const TLogSaveResult failed = SaveLogFile(*pane, missing);
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.message.contains(failed.fileName)) << failed.message.toStdString();
    EXPECT_FALSE(QFile::exists(failed.fileName));
}

} // namespace
} // namespace corvane
