// The log file: the RTF written for a pane with coloured runs is read back by a small
// RTF reader here, and text and colours must come back as they were shown.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "app/RtfWriter.h"

namespace corvane {
namespace {

QString Latin(const char* text) {
    return QString::fromLatin1(text);
}

// One character read back and the colour it was written in.
struct ReadChar {
    QChar c;
    QColor colour;
};

// Reads what the writer produces: groups, control words, \uN? with \uc1, the colour and
// font tables, escaped symbols, \par and \line.
class RtfReader {
public:
    explicit RtfReader(const QByteArray& rtf) : rtf_(rtf) {}

    bool Parse() {
        if (!rtf_.startsWith("{\\rtf1")) return false;
        struct State {
            int colour = 0;
            QByteArray destination;
        };
        QList<State> stack;
        for (pos_ = 0; pos_ < rtf_.size();) {
            const char c = rtf_[pos_];
            if (c == '{') {
                stack.append(stack.isEmpty() ? State{} : stack.last());
                ++pos_;
            } else if (c == '}') {
                if (stack.last().destination == "colortbl") FinishColour();
                stack.removeLast();
                if (stack.isEmpty()) return pos_ + 1 >= rtf_.trimmed().size();
                ++pos_;
            } else if (stack.isEmpty()) {
                return false; // text after the document's group
            } else if (c == '\\') {
                ++pos_;
                const char next = rtf_[pos_];
                if (next == '\\' || next == '{' || next == '}') {
                    Emit(stack.last(), QChar::fromLatin1(next));
                    ++pos_;
                    continue;
                }
                QByteArray word;
                while (pos_ < rtf_.size() && std::isalpha(static_cast<unsigned char>(rtf_[pos_])))
                    word += rtf_[pos_++];
                QByteArray number;
                while (pos_ < rtf_.size() &&
                       (rtf_[pos_] == '-' || std::isdigit(static_cast<unsigned char>(rtf_[pos_]))))
                    number += rtf_[pos_++];
                if (pos_ < rtf_.size() && rtf_[pos_] == ' ') ++pos_;
                State& state = stack.last();
                if (word == "fonttbl" || word == "colortbl")
                    state.destination = word;
                else if (word == "cf")
                    state.colour = number.toInt();
                else if (word == "red")
                    red_ = number.toInt();
                else if (word == "green")
                    green_ = number.toInt();
                else if (word == "blue")
                    blue_ = number.toInt();
                else if (word == "par" || word == "line")
                    Emit(state, QLatin1Char('\n'));
                else if (word == "tab")
                    Emit(state, QLatin1Char('\t'));
                else if (word == "u") {
                    Emit(state, QChar(static_cast<char16_t>(static_cast<qint16>(number.toInt()))));
                    ++pos_; // the one fallback character (\uc1)
                }
            } else if (c == '\n' || c == '\r') {
                ++pos_;
            } else {
                if (stack.last().destination == "colortbl" && c == ';')
                    FinishColour();
                else
                    Emit(stack.last(), QChar::fromLatin1(c));
                ++pos_;
            }
        }
        return false;
    }

    QString Text() const {
        QString text;
        for (const ReadChar& c : chars_)
            text += c.c;
        return text;
    }
    const QList<ReadChar>& Chars() const { return chars_; }
    const QList<QColor>& Colours() const { return colours_; }

private:
    template <typename State> void Emit(const State& state, QChar c) {
        if (!state.destination.isEmpty()) return;
        chars_.append({c, state.colour < colours_.size() ? colours_[state.colour] : QColor()});
    }
    void FinishColour() {
        if (red_ < 0) return;
        colours_.append(QColor(red_, green_, blue_));
        red_ = green_ = blue_ = -1;
    }

    QByteArray rtf_;
    qsizetype pos_ = 0;
    int red_ = -1, green_ = -1, blue_ = -1;
    QList<QColor> colours_;
    QList<ReadChar> chars_;
};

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
