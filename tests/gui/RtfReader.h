/*
 * Turns RTF text back into characters and their colours, so tests can check what the log writer
 * produced. Parse walks the bytes once and keeps a stack of group states, each holding a colour
 * index and a destination. A new group copies its parent's state. Control words either change that
 * state or emit characters, and text inside the font or colour table emits nothing. Colour entries
 * are built from \red, \green and \blue and completed at each semicolon. Parse must run before
 * Text, Chars or Colours hold anything.
 */
#pragma once
// A small RTF reader for the tests of the log file: groups, control words, \uN? with
// \uc1, the colour and font tables, escaped symbols, \par and \line.
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>

namespace corvane::testing {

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

    // Returns true only if the input starts with {\rtf1 and the outermost group closes at the end
    // of the trimmed input. Text after that group, or a missing closing brace, gives false.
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
                // A colour table that closes without a final semicolon still gets its last entry.
                if (stack.last().destination == "colortbl") FinishColour();
                stack.removeLast();
                // The closing brace of the document group must be the last non-blank byte.
                if (stack.isEmpty()) return pos_ + 1 >= rtf_.trimmed().size();
                ++pos_;
            } else if (stack.isEmpty()) {
                return false; // text after the document's group
            } else if (c == '\\') {
                ++pos_;
                const char next = rtf_[pos_];
                // An escaped backslash or brace is literal text.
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
                // A single space that ends a control word belongs to the word and is skipped.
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
                // Raw line breaks in the RTF source are not text.
                ++pos_;
            } else {
                // In the colour table a semicolon ends an entry. FinishColour appends nothing if
                // no \red came since the last entry.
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
    // Characters inside a table destination are dropped. A colour index past the table gives an
    // invalid QColor.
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
    // -1 marks that no component has been read since the last entry.
    int red_ = -1, green_ = -1, blue_ = -1;
    QList<QColor> colours_;
    QList<ReadChar> chars_;
};

} // namespace corvane::testing
