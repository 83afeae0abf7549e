// The writer walks the document's blocks and fragments. Fonts and colours are collected
// into tables first; every fragment then becomes a group that sets its font, size,
// colour and style, so runs never depend on the state a previous run left behind.
// Block ends become \par, line separators inside a block \line.
#include "app/stores/RtfWriter.h"

#include <QColor>
#include <QList>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace corvane {
namespace {

// Text outside 7-bit ASCII as \uN? (N a signed 16-bit number, one per UTF-16 unit),
// with the characters RTF itself uses escaped.
void AppendEscaped(QByteArray& out, QStringView text) {
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == u'\\' || unit == u'{' || unit == u'}') {
            out += '\\';
            // Braces and backslash open groups and control words in RTF, so "a{b}" is written as
            // "a\{b\}".
            out += static_cast<char>(unit);
        } else if (unit == u'\t') {
            out += "\\tab ";
        } else if (unit == QChar::LineSeparator || unit == u'\n') {
            out += "\\line ";
        } else if (unit == QChar::ParagraphSeparator) {
            out += "\\par ";
        } else if (unit < 0x20) {
            // other control characters have no place in a log file
        } else if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else {
            out += "\\u";
            out += QByteArray::number(static_cast<qint16>(unit));
            out += '?';
        }
    }
}

// The value is appended only when absent, so each value is listed once, at the index where it was
// first seen. Callers put the base family and the default colour at index 0 first.
template <typename T> qsizetype IndexOf(QList<T>& table, const T& value) {
    qsizetype index = table.indexOf(value);
    if (index < 0) {
        table.append(value);
        index = table.size() - 1;
    }
    return index;
}

QColor TextColour(const QTextCharFormat& format, const QColor& fallback) {
    const QBrush brush = format.foreground();
    return brush.style() == Qt::NoBrush ? fallback : brush.color();
}

QString FontFamily(const QTextCharFormat& format, const QFont& fallback) {
    const QStringList families = format.fontFamilies().toStringList();
    return families.isEmpty() ? fallback.family() : families.first();
}

// \fs counts half-points, so 10.5 pt gives 21. An unset size (0) falls back to the document font,
// and a pixel-sized font, whose point size is -1, falls back again to 10 pt.
int HalfPoints(const QTextCharFormat& format, const QFont& fallback) {
    qreal points = format.fontPointSize();
    if (points <= 0) points = fallback.pointSizeF();
    if (points <= 0) points = 10;
    return qRound(points * 2);
}

} // namespace

QByteArray RtfFromDocument(const QTextDocument& document, const QColor& defaultColour) {
    const QFont base = document.defaultFont();
    QList<QString> fonts{base.family()};
    QList<QColor> colours{defaultColour};
    // Both tables are filled before any output, because the header lists them ahead of the first
    // run.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            IndexOf(fonts, FontFamily(format, base));
            IndexOf(colours, TextColour(format, defaultColour));
        }

    QByteArray out = "{\\rtf1\\ansi\\deff0\n{\\fonttbl";
    for (qsizetype i = 0; i < fonts.size(); ++i) {
        out += "{\\f" + QByteArray::number(i) + "\\fnil ";
        AppendEscaped(out, fonts[i]);
        out += ";}";
    }
    out += "}\n{\\colortbl ";
    for (const QColor& colour : colours)
        out += "\\red" + QByteArray::number(colour.red()) + "\\green" + QByteArray::number(colour.green()) +
               "\\blue" + QByteArray::number(colour.blue()) + ';';
    out += "}\n\\uc1\\pard\\plain\n";

    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // These are the same helpers and arguments as in the first pass, so indexOf always
            // finds the entry collected there.
            out += "{\\f" + QByteArray::number(fonts.indexOf(FontFamily(format, base)));
            out += "\\fs" + QByteArray::number(HalfPoints(format, base));
            out += "\\cf" + QByteArray::number(colours.indexOf(TextColour(format, defaultColour)));
            // Weights below QFont::Bold, DemiBold for example, are written without \b.
            if (format.fontWeight() >= QFont::Bold) out += "\\b";
            if (format.fontItalic()) out += "\\i";
            if (format.fontUnderline()) out += "\\ul";
            // The space ends the last control word, so text that starts with a letter or digit is
            // not read as part of it.
            out += ' ';
            AppendEscaped(out, fragment.text());
            out += '}';
        }
        // \par goes only between blocks, so the last block adds no empty paragraph at the end.
        if (block.next().isValid()) out += "\\par\n";
    }
    out += "}\n";
    return out;
}

QString LogFileName(const QString& folder, const QDate& date, qint32 seed) {
    return folder + QLatin1Char('/') + date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
           QString::number(seed) + QStringLiteral(".rtf");
}

TLogSaveResult SaveRtf(const QTextDocument& document, const QString& fileName, const QColor& defaultColour) {
    TLogSaveResult result;
    result.fileName = fileName;
    QSaveFile file(fileName);
    const QByteArray rtf = RtfFromDocument(document, defaultColour);
    // The calls short-circuit: a failed open or a short write skips commit. QSaveFile then
    // discards its temporary file, and any existing file of that name is left as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(rtf) == rtf.size() && file.commit()) {
        result.ok = true;
        return result;
    }
    result.message = QStringLiteral("The log could not be saved to %1: %2").arg(fileName, file.errorString());
    return result;
}

TLogSaveResult SaveLogFile(const QTextDocument& document, const QString& folder,
                           const QColor& defaultColour) {
    // generate() yields an unsigned 32-bit value, and the cast can make it negative: 4294967295
    // becomes -1, so the name ends in " -1.rtf".
    const auto seed = static_cast<qint32>(QRandomGenerator::global()->generate());
    return SaveRtf(document, LogFileName(folder, QDate::currentDate(), seed), defaultColour);
}

} // namespace corvane
