// The file-exists question. The countdown only runs while Resume or Skip holds the
// focus (the window's focus widget, so switching to another program does not stop it);
// moving the focus anywhere else stops it and leaves the choice to the user. It never
// counts while the question is off screen (minimized, not yet mapped), so no file is
// answered for unseen.
#include "app/dialogs/confirm.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>

#include "controls/FtpListViewTypes.h"
#include "controls/ShellIcons.h"
#include "platform/Shell.h"

namespace corvane {
namespace {

// Pixel size of both file icons: it fixes the size of the two image labels and is the size Fill
// asks of the icon's pixmaps.
constexpr int kFileIconSize = 32;
constexpr int kNameWidth = 400; // longer names are shortened in the middle

// The captions are kept as constants because the countdown appends " =N" to the button text, and
// ResetCaptions puts back exactly these texts, with "&" marking the Alt key.
const QString kResumeCaption = QStringLiteral("&Resume");
const QString kSkipCaption = QStringLiteral("&Skip");

// A negative size is unknown and shows as an empty text; for example, 1024 gives "1024 bytes" and
// -1 gives "".
QString SizeText(std::int64_t size) {
    return size < 0 ? QString() : QString::number(size) + QStringLiteral(" bytes");
}

QPushButton* AnswerButton(const QString& caption, const char* name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

// CustomizeWindowHint drops the default title-bar buttons and WindowTitleHint asks only for a
// title bar; Escape still reaches reject and answers Skip.
TfrmConfirm::TfrmConfirm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmConfirm"));
    setWindowTitle(QStringLiteral("Confirm"));

    auto* image1 = new QLabel(this);
    image1->setObjectName(QStringLiteral("Image1"));
    const int bigIcon = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(bigIcon));
    image1->setAlignment(Qt::AlignTop);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // Plain text, so a file name that looks like markup is shown as typed.
    Label1->setTextFormat(Qt::PlainText);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    auto* label2 =
        new QLabel(QStringLiteral(" already exists. What would you like to do with this file?"), this);
    label2->setObjectName(QStringLiteral("Label2"));

    // Creates the caption label and, through the reference parameters, assigns the image and size
    // members. The addWidget calls after each fileRow call depend on this, because they read those
    // members.
    const auto fileRow = [this](const char* labelName, const char* caption, const char* imageName,
                                const char* sizeName, QLabel*& image, QLabel*& size) {
        auto* label = new QLabel(QString::fromLatin1(caption), this);
        label->setObjectName(QString::fromLatin1(labelName));
        image = new QLabel(this);
        image->setObjectName(QString::fromLatin1(imageName));
        image->setFixedSize(kFileIconSize, kFileIconSize);
        size = new QLabel(this);
        size->setObjectName(QString::fromLatin1(sizeName));
        size->setTextFormat(Qt::PlainText);
        return label;
    };
    auto* files = new QGridLayout;
    files->addWidget(fileRow("Label3", "Existing file", "Image2", "EXDAte", Image2, EXDAte), 0, 0);
    files->addWidget(Image2, 0, 1);
    files->addWidget(EXDAte, 0, 2);
    files->addWidget(fileRow("Label4", "Replace with", "Image3", "Label6", Image3, Label6), 1, 0);
    files->addWidget(Image3, 1, 1);
    files->addWidget(Label6, 1, 2);
    // Only the size column stretches, so extra width goes to the size texts.
    files->setColumnStretch(2, 1);

    auto* text = new QVBoxLayout;
    text->addWidget(Label1);
    text->addWidget(label2);
    text->addSpacing(style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, this));
    text->addLayout(files);
    auto* top = new QHBoxLayout;
    top->addWidget(image1, 0, Qt::AlignTop);
    top->addLayout(text, 1);

    tefxCheckBox1 = new QCheckBox(QStringLiteral("All"), this);
    tefxCheckBox1->setObjectName(QStringLiteral("tefxCheckBox1"));
    Button1 = AnswerButton(kResumeCaption, "Button1", this);
    Button2 = AnswerButton(QStringLiteral("&Overwrite"), "Button2", this);
    Button3 = AnswerButton(kSkipCaption, "Button3", this);
    Button4 = AnswerButton(QStringLiteral("&Cancel all"), "Button4", this);
    // Each button ends the dialog with its own tag, so exec() returns 1 for Resume, 2 for
    // Overwrite, 3 for Skip and 4 for Cancel all. The init-capture copies each tag into its own
    // lambda.
    const std::pair<QPushButton*, int> tags[] = {
        {Button1, ctResume}, {Button2, ctOverwrite}, {Button3, ctSkip}, {Button4, ctCancelAll}};
    for (const auto& [button, tag] : tags) {
        connect(button, &QPushButton::clicked, this, [this, tag = tag] { done(tag); });
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(tefxCheckBox1);
    buttons->addStretch();
    for (QPushButton* button : {Button1, Button2, Button3, Button4})
        buttons->addWidget(button);
    // Focus moves Resume, Overwrite, Skip, Cancel all, then "All". Tabbing away from Resume or
    // Skip stops the countdown on the next tick.
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, tefxCheckBox1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, this));
    layout->addLayout(buttons);
    // The dialog keeps the layout's size hint and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // With the 1000 ms interval and kCountdownTicks at 10, an unattended question is answered
    // after about ten seconds of being on screen.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TfrmConfirm::Timer1Timer);
}

// Both rows show the same icon, found from the name, or a generic file icon when none is found.
// Resume is enabled only under ResumeOffered: existing 500 with source 2000 enables it, while 2000
// with 2000, or any -1, disables it.
void TfrmConfirm::Fill(const QString& name, std::int64_t existingSize, std::int64_t sourceSize) {
    Label1->setText(
        Label1->fontMetrics().elidedText(ShownName(name.toStdString()), Qt::ElideMiddle, kNameWidth));
    Label1->setToolTip(name);
    QIcon icon = ShellIcon(name);
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_FileIcon, nullptr, this);
    Image2->setPixmap(icon.pixmap(kFileIconSize));
    Image3->setPixmap(icon.pixmap(kFileIconSize));
    EXDAte->setText(SizeText(existingSize));
    Label6->setText(SizeText(sourceSize));
    Button1->setEnabled(ResumeOffered(existingSize, sourceSize));
}

// Traced: with "All" ticked and Resume standing, sizes 3000 and 1000 give ctSkip. With "All"
// unticked, or ticked before any answer (standing_ still ctNone), the result is ctNone and the
// caller must ask.
int TfrmConfirm::RepeatedAnswer(std::int64_t existingSize, std::int64_t sourceSize) const {
    if (!AllChecked()) return ctNone;
    if (standing_ == ctResume && !ResumeOffered(existingSize, sourceSize)) return ctSkip;
    return standing_;
}

// "All" is unticked and standing_ cleared before reject, so the Skip that reject gives through
// done does not become a new standing answer.
void TfrmConfirm::EndQueue() {
    tefxCheckBox1->setChecked(false);
    standing_ = ctNone;
    LastAskedName.clear();
    if (isVisible()) reject();
}

bool TfrmConfirm::AllChecked() const {
    return tefxCheckBox1->isChecked();
}

void TfrmConfirm::SetTickInterval(int milliseconds) {
    Timer1->setInterval(milliseconds);
}

// Runs on every showing: it clears the previous answer and count, and it gives the default and the
// focus to Resume when enabled, or else to Skip, so the countdown starts on that button. This is
// the only place the timer starts.
void TfrmConfirm::showEvent(QShowEvent* event) {
    tag_ = ctNone;
    CountdownTicks = 0;
    ResetCaptions();
    QPushButton* first = Button1->isEnabled() ? Button1 : Button3;
    first->setDefault(true);
    first->setFocus(Qt::ActiveWindowFocusReason);
    Timer1->start();
    QDialog::showEvent(event);
    // Asked from inside a transfer, not from a click: the window manager is told that
    // the question wants the keyboard.
    raise();
    activateWindow();
}

// windowHandle can be null before the native window exists, so it is checked before isExposed.
bool TfrmConfirm::OnScreen() const {
    const QWindow* window = windowHandle();
    return isVisible() && !isMinimized() && window && window->isExposed();
}

// tag_ is set before QDialog::done, so handlers of finished() can read Tag(). Any real answer,
// Cancel all included, stands for the queue while "All" is ticked.
void TfrmConfirm::done(int tag) {
    tag_ = tag;
    Timer1->stop();
    CountdownTicks = 0;
    if (AllChecked() && tag != ctNone) standing_ = tag;
    QDialog::done(tag);
}

// QDialog's own reject would end with 0, which is ctNone here, so Escape is turned into an
// explicit Skip.
void TfrmConfirm::reject() {
    done(ctSkip);
}

// Traced with focus on Resume: the first on-screen tick makes CountdownTicks 1 and the caption
// "&Resume =9", and the tenth makes it 10, shows "=0" and calls done(ctResume). Ticks while off
// screen return early, leaving the count where it was.
void TfrmConfirm::Timer1Timer() {
    if (!OnScreen()) return; // paused, not stopped
    QWidget* focus = focusWidget();
    QPushButton* counting = focus == Button1 ? Button1 : focus == Button3 ? Button3 : nullptr;
    // The captions are restored first, so the suffix does not pile up and a suffix left on the
    // other button disappears. Moving the focus between Resume and Skip keeps the count.
    ResetCaptions();
    // Once stopped here the timer stays stopped until the dialog is shown again, so the user must
    // answer.
    if (!counting) {
        CountdownTicks = 0;
        Timer1->stop();
        return;
    }
    ++CountdownTicks;
    counting->setText(counting->text() + QStringLiteral(" =") +
                      QString::number(kCountdownTicks - CountdownTicks));
    if (CountdownTicks >= kCountdownTicks) done(counting == Button1 ? ctResume : ctSkip);
}

void TfrmConfirm::ResetCaptions() {
    Button1->setText(kResumeCaption);
    Button3->setText(kSkipCaption);
}

} // namespace corvane
