#pragma once
// Records what the desktop would have been asked to open, instead of opening it.
#include <QList>
#include <QObject>
#include <QUrl>

namespace corvane::test {

class OpenRecorder final : public QObject {
    Q_OBJECT
public:
    OpenRecorder();
    ~OpenRecorder() override;
    QList<QUrl> opened;
public Q_SLOTS:
    void Open(const QUrl& url) { opened.append(url); }
};

} // namespace corvane::test
