/*
 * Builds the wait window as a fixed 304×52, frameless tool window that stays on top. It holds an
 * icon, the wait text and a Cancel button in one row. Cancel closes the window and then emits
 * Cancelled.
 */
#include "app/process.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace corvane {

Tproc::Tproc(QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("proc"));
    setFixedSize(304, 52);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAutoFillBackground(true);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    QIcon icon = QIcon::fromTheme(QStringLiteral("folder-remote"));
    // When the icon theme has no "folder-remote", the style's network-drive icon is used.
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_DriveNetIcon, nullptr, this);
    picture->setPixmap(icon.pixmap(32));

    auto* text = new QLabel(QStringLiteral("Building files list please wait..."), this);
    text->setObjectName(QStringLiteral("Label1"));

    tefxButton1 = new QPushButton(QStringLiteral("Cancel"), this);
    tefxButton1->setObjectName(QStringLiteral("tefxButton1"));
    // close() comes before the signal, so the window is already gone when Cancelled's receivers
    // run.
    connect(tefxButton1, &QPushButton::clicked, this, [this] {
        close();
        Q_EMIT Cancelled();
    });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(picture);
    layout->addWidget(text, 1);
    layout->addWidget(tefxButton1);
}

} // namespace corvane
