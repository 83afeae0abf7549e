/*
 * Builds a small frameless tool window that stays above other windows, showing a fixed wait
 * message, a running count of folders and files, and a Cancel button. The owner feeds counts
 * through ShowCounts as a listing proceeds; ClearCounts resets them to zero. Cancel first closes
 * the window and then emits Cancelled, so listeners run with the window already hidden. The layout
 * fixes the window to its contents' size.
 */
#include "app/dialogs/process.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace corvane {

Tproc::Tproc(QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("proc"));
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAutoFillBackground(true);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    QIcon icon = QIcon::fromTheme(QStringLiteral("folder-remote"));
    // Falls back to the style's network-drive icon when the theme has no "folder-remote".
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_DriveNetIcon, nullptr, this);
    picture->setPixmap(icon.pixmap(32));

    auto* text = new QLabel(QStringLiteral("Building files list please wait..."), this);
    text->setObjectName(QStringLiteral("Label1"));
    counts_ = new QLabel(this);
    counts_->setObjectName(QStringLiteral("Counts"));
    // Room for large counts from the start, so the window does not grow while they rise.
    const QString widest = QStringLiteral("%1 folders and %2 files found")
                               .arg(QLocale().toString(9999999), QLocale().toString(99999999));
    counts_->setMinimumWidth(counts_->fontMetrics().horizontalAdvance(widest));

    tefxButton1 = new QPushButton(QStringLiteral("Cancel"), this);
    tefxButton1->setObjectName(QStringLiteral("tefxButton1"));
    // Close comes before the signal; a listener that reopens the window runs after it is closed.
    connect(tefxButton1, &QPushButton::clicked, this, [this] {
        close();
        Q_EMIT Cancelled();
    });

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(text);
    texts->addWidget(counts_);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(picture);
    layout->addLayout(texts, 1);
    layout->addWidget(tefxButton1);
    // The label starts as "0 folders and 0 files found".
    ClearCounts();
}

// Only exactly 1 takes the singular: (1, 345) gives "1 folder and 345 files found", and (0, 0)
// gives "0 folders and 0 files found".
void Tproc::ShowCounts(std::int64_t folders, std::int64_t files) {
    const QLocale locale;
    counts_->setText(QStringLiteral("%1 %2 and %3 %4 found")
                         .arg(locale.toString(static_cast<qlonglong>(folders)),
                              folders == 1 ? QStringLiteral("folder") : QStringLiteral("folders"),
                              locale.toString(static_cast<qlonglong>(files)),
                              files == 1 ? QStringLiteral("file") : QStringLiteral("files")));
}

void Tproc::ClearCounts() {
    ShowCounts(0, 0);
}

QString Tproc::CountsText() const {
    return counts_->text();
}

} // namespace corvane
