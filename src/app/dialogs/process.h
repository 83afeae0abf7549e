#pragma once
// Tproc: the small wait window shown while a transfer queue is being built, with the
// count of folders and files found so far and a Cancel button that stops the build.
// It is not modal, so the build's own event-loop waits keep it live. It takes the size
// its texts need, so no font cuts them off.
#include <QFrame>

#include <cstdint>

class QLabel;
class QPushButton;

namespace corvane {

class Tproc final : public QFrame {
    Q_OBJECT
public:
    explicit Tproc(QWidget* parent = nullptr);

    QPushButton* CancelButton() const { return tefxButton1; }
    // "12 folders and 345 files found"; cleared by ClearCounts.
    void ShowCounts(std::int64_t folders, std::int64_t files);
    void ClearCounts();
    QString CountsText() const;

Q_SIGNALS:
    void Cancelled();

private:
    QLabel* counts_;
    QPushButton* tefxButton1;
};

} // namespace corvane
