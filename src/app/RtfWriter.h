#pragma once
// Our own RTF writer for the log file: a font table, a colour table and one run per
// change of font, colour or style, which is all the log pane shows.
#include <QByteArray>
#include <QDateTime>
#include <QString>

class QTextDocument;

namespace corvane {

// The whole document as RTF text (7-bit: anything else is written as \uN?).
QByteArray RtfFromDocument(const QTextDocument& document);

// folder + "/" + yyyy-MM-dd + " " + seed + ".rtf", joined without touching separators.
QString LogFileName(const QString& folder, const QDate& date, qint32 seed);

struct TLogSaveResult {
    bool ok = false;
    QString fileName;
    QString message; // for the log pane when the save failed
};

// Writes the document to LogFileName(folder, today, a fresh random seed), replacing a
// file of that name.
TLogSaveResult SaveLogFile(const QTextDocument& document, const QString& folder);
// The same with the name given.
TLogSaveResult SaveRtf(const QTextDocument& document, const QString& fileName);

} // namespace corvane
