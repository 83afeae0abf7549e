#pragma once
// Our own RTF writer for the log file: a font table, a colour table and one run per
// change of font, colour or style, which is all the log pane shows.
#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QString>

class QTextDocument;

namespace corvane {

// The whole document as RTF text (7-bit: anything else is written as \uN?). Text
// without a colour of its own is written in defaultColour (the pane's text colour).
QByteArray RtfFromDocument(const QTextDocument& document, const QColor& defaultColour = Qt::black);

// folder + "/" + yyyy-MM-dd + " " + seed + ".rtf", joined without touching separators.
QString LogFileName(const QString& folder, const QDate& date, qint32 seed);

struct TLogSaveResult {
    bool ok = false;
    QString fileName;
    QString message; // for the log pane when the save failed
};

// Writes the document to LogFileName(folder, today, a fresh random seed), replacing a
// file of that name.
TLogSaveResult SaveLogFile(const QTextDocument& document, const QString& folder,
                           const QColor& defaultColour = Qt::black);
// The same with the name given.
TLogSaveResult SaveRtf(const QTextDocument& document, const QString& fileName,
                       const QColor& defaultColour = Qt::black);

} // namespace corvane
