#pragma once
// Tproc: the small wait window shown while a transfer queue is being built, with a
// Cancel button that stops the build. It is not modal, so the build's own event-loop
// waits keep it live.
#include <QFrame>

class QPushButton;

namespace corvane {

class Tproc final : public QFrame {
    Q_OBJECT
public:
    explicit Tproc(QWidget* parent = nullptr);

    QPushButton* CancelButton() const { return tefxButton1; }

Q_SIGNALS:
    void Cancelled();

private:
    QPushButton* tefxButton1;
};

} // namespace corvane
