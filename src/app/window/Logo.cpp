/*
 * Builds the splash and About dialog. Picture paints a gradient, the program icon and its name
 * into a fixed-size pixmap. A label covering the whole frameless dialog shows it. A small version
 * label and, in the About role only, a panel with a description and homepage link sit on top. In
 * the Splash role a one-shot one-second timer starts and Waiting reports whether it still runs. A
 * left click outside the panel hides the box.
 */
#include "app/window/Logo.h"

#include <QDesktopServices>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/Latin1Text.h"

namespace corvane {

namespace {

constexpr int kWidth = 442;
constexpr int kHeight = 273;

} // namespace

QPixmap TLogoForm::Picture() {
    QPixmap picture(kWidth, kHeight);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0, QColor(0x1d, 0x3b, 0x5c));
    sky.setColorAt(1, QColor(0x3f, 0x7c, 0xb5));
    painter.fillRect(picture.rect(), sky);
    // The theme's "corvane" icon is used when present, the bundled resource image otherwise.
    const QIcon icon = QIcon::fromTheme(Text("corvane"), QIcon(Text(":/corvane/128x128/apps/corvane.png")));
    painter.drawPixmap(32, 72, icon.pixmap(112, 112));
    QFont title = painter.font();
    title.setPointSize(30);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(Qt::white);
    painter.drawText(QRect(160, 70, 270, 60), Qt::AlignLeft | Qt::AlignVCenter, Text("Corvane"));
    QFont line = painter.font();
    line.setPointSize(10);
    line.setBold(false);
    painter.setFont(line);
    painter.setPen(QColor(0xdd, 0xe6, 0xf0));
    painter.drawText(QRect(160, 118, 270, 24), Qt::AlignLeft | Qt::AlignVCenter, Text("FTP client"));
    painter.setPen(QColor(255, 255, 255, 60));
    // Shrinking by one pixel keeps the right and bottom edges of the faint outline inside the
    // pixmap.
    painter.drawRect(picture.rect().adjusted(0, 0, -1, -1));
    return picture;
}

QString TLogoForm::VersionText() {
    // Adjacent string literals join at compile time, so CORVANE_VERSION must expand to a string
    // literal.
    return Text("v" CORVANE_VERSION);
}

TLogoForm::TLogoForm(Role role, QString homepage, QWidget* parent)
    : QDialog(parent), homepage_(std::move(homepage)) {
    setObjectName(role == Role::Splash ? Text("Logo") : Text("About"));
    setWindowTitle(Text("About Corvane"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(kWidth, kHeight);

    Image1 = new QLabel(this);
    Image1->setPixmap(Picture());
    Image1->setGeometry(0, 0, kWidth, kHeight);

    Label2 = new QLabel(VersionText(), this);
    QFont small = Label2->font();
    small.setPointSize(8);
    Label2->setFont(small);
    Label2->setStyleSheet(Text("color: silver; background: transparent;"));
    Label2->move(288, 144);

    TeScrollBox1 = new QWidget(this);
    TeScrollBox1->setGeometry(144, 184, 281, 49);
    auto* panel = new QVBoxLayout(TeScrollBox1);
    panel->setContentsMargins(0, 0, 0, 0);
    auto* about = new QLabel(Text("File transfer client for Linux desktops"));
    about->setStyleSheet(Text("color: white;"));
    panel->addWidget(about);
    auto* link = new QLabel(
        Text("<a href=\"%1\" style=\"color: #9fd0ff;\">Homepage</a>").arg(homepage_.toHtmlEscaped()));
    link->setTextFormat(Qt::RichText);
    // The link is opened by hand below: fromUserInput also turns a homepage written without a
    // scheme into a usable URL.
    link->setOpenExternalLinks(false);
    connect(link, &QLabel::linkActivated, this,
            [this] { QDesktopServices::openUrl(QUrl::fromUserInput(homepage_)); });
    panel->addWidget(link);
    // The splash shows only picture and version.
    TeScrollBox1->setVisible(role == Role::About);

    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(1000);
    // The timer exists in both roles, so Waiting can always read it. In the About role it never
    // starts and Waiting is false.
    if (role == Role::Splash) Timer1->start();
}

bool TLogoForm::Waiting() const {
    return Timer1->isActive();
}

// A click on the picture closes the box (the splash: hides it; the wait goes on).
void TLogoForm::mousePressEvent(QMouseEvent* event) {
    // Clicks on the panel, such as on the link, do not close the box. A modal About box is also
    // accepted so its exec returns. The non-modal splash is only hidden and its timer keeps
    // running.
    if (event->button() == Qt::LeftButton && !TeScrollBox1->geometry().contains(event->pos())) {
        hide();
        if (isModal()) accept();
    }
    QDialog::mousePressEvent(event);
}

} // namespace corvane
