#pragma once
// TLogoForm: the splash picture at start and, with its link panel shown, the About box.
#include <QDialog>
#include <QPixmap>
#include <QString>

class QLabel;
class QTimer;
class QWidget;

namespace corvane {

class TLogoForm final : public QDialog {
    Q_OBJECT
public:
    enum class Role { Splash, About };
    TLogoForm(Role role, QString homepage, QWidget* parent = nullptr);

    // The picture both roles show (442 x 273).
    static QPixmap Picture();
    // "v" and the program's version, as the splash and the log's first line show it.
    static QString VersionText();

    // Splash: true until its one-second tick.
    bool Waiting() const;

    QLabel* Image1 = nullptr;
    QLabel* Label2 = nullptr;
    QWidget* TeScrollBox1 = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString homepage_;
};

} // namespace corvane
