// The transfer window: its controls, buttons and progress display. The queue itself
// is in DownloadQueue.cpp.
//
// Progress values are 64-bit; a bar whose maximum does not fit its int range is
// scaled down by powers of two. Every text is computed only from inputs that make
// sense (a time above zero, a size above zero), so a tick before the first data keeps
// the previous texts instead of dividing by zero.
#include "app/transfers/DownloadStatus.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <utility>

#include "app/dialogs/confirm.h"
#include "app/dialogs/process.h"
#include "app/transfers/JobBuilder.h"
#include "app/transfers/TransferFormat.h"
#include "controls/FtpListViewTypes.h"
#include "engine/ftp/Ftp.h"
#include "engine/session/EngineEvents.h"

namespace corvane {
namespace {

// Title that RestoreTitle puts back on the main window when the title saved before the progress
// text was empty.
const QString kTitleRest = QStringLiteral("Corvane");

// Plain text format shows server file names literally, so characters that look like markup are
// never rendered as rich text; the object name makes the label findable by name.
QLabel* NamedLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Each bar starts at 0 of 0–100 with no text drawn; SetBar replaces the range on the first
// progress tick.
QProgressBar* NamedBar(const char* name, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    return bar;
}

// One group of the window: a name and a size line, a bar with its button, and the
// remaining time, percent and elapsed time.
struct ProgressGroupNames {
    const char* title;
    const char* left;
    const char* right;
    const char* bar;
    const char* remaining;
    const char* percent;
    const char* elapsed;
    const char* button;
    // `title` is the group box caption and `caption` the button's visible text; the other fields
    // are object names only.
    const char* caption;
};

// Where the window keeps the group's controls.
struct ProgressGroup {
    // References to the window's own pointer fields: MakeProgressGroup assigns through them, so
    // the window's members point at the new controls even though the struct itself is passed by
    // value.
    QLabel*& left;
    QLabel*& right;
    QProgressBar*& bar;
    QLabel*& remaining;
    QLabel*& percent;
    QLabel*& elapsed;
    QPushButton*& button;
};

// The group has three rows: the name and size labels split by a stretch, the bar taking all spare
// width beside the button, and remaining, percent and elapsed spaced by stretches; every control
// is parented to the box, which owns them.
QGroupBox* MakeProgressGroup(QWidget* parent, const ProgressGroupNames& names, ProgressGroup g) {
    auto* box = new QGroupBox(QString::fromLatin1(names.title), parent);
    g.left = NamedLabel(names.left, box);
    g.right = NamedLabel(names.right, box);
    g.right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    g.bar = NamedBar(names.bar, box);
    g.remaining = NamedLabel(names.remaining, box);
    g.percent = NamedLabel(names.percent, box);
    g.percent->setAlignment(Qt::AlignCenter);
    // The percent label alone is drawn in red by changing its own palette copy.
    QPalette red = g.percent->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    g.percent->setPalette(red);
    g.elapsed = NamedLabel(names.elapsed, box);
    g.elapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    g.button = new QPushButton(QString::fromLatin1(names.caption), box);
    g.button->setObjectName(QString::fromLatin1(names.button));

    // Room for the longest texts, so the window keeps its size while they change.
    const QFontMetrics metrics = box->fontMetrics();
    // The sample strings set the widest expected text for each label at the box's font, so that
    // updating the label does not resize the window.
    g.right->setMinimumWidth(
        metrics.horizontalAdvance(QStringLiteral("999.99 Mb of 999.99 Mb at 99,999.99 Kb/s")));
    g.remaining->setMinimumWidth(
        metrics.horizontalAdvance(QStringLiteral("59 minutes 59 seconds remaining")));
    g.elapsed->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("59 minutes 59 seconds elapsed")));
    g.percent->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("100 %")));

    auto* lines = new QHBoxLayout;
    lines->addWidget(g.left);
    lines->addStretch();
    lines->addWidget(g.right);
    auto* progress = new QHBoxLayout;
    progress->addWidget(g.bar, 1);
    progress->addWidget(g.button);
    auto* times = new QHBoxLayout;
    times->addWidget(g.remaining);
    times->addStretch();
    times->addWidget(g.percent);
    times->addStretch();
    times->addWidget(g.elapsed);
    auto* rows = new QVBoxLayout(box);
    rows->addLayout(lines);
    rows->addLayout(progress);
    rows->addLayout(times);
    return box;
}

// A negative maximum becomes 0, and the value is clamped into [0, maximum]. Example: maximum
// 5,000,000,000 exceeds INT_MAX (2,147,483,647) at shift 0 and at shift 1 (2,500,000,000), and
// fits at shift 2 (1,250,000,000). A value of 3,000,000,000 then becomes 750,000,000, which keeps
// the 60 % the unscaled numbers give.
void SetBar(QProgressBar* bar, std::int64_t value, std::int64_t maximum) {
    maximum = std::max<std::int64_t>(maximum, 0);
    value = std::clamp<std::int64_t>(value, 0, maximum);
    int shift = 0;
    while ((maximum >> shift) > INT_MAX)
        ++shift;
    // An empty range would turn the bar into a busy indicator.
    bar->setRange(0, std::max(1, static_cast<int>(maximum >> shift)));
    bar->setValue(static_cast<int>(value >> shift));
}

// Rounds to the nearest whole second, halves away from zero, so 59.5 s is shown as 60 s.
std::int64_t WholeSeconds(double seconds) {
    return std::llround(seconds);
}

} // namespace

// Uses the session's own event source, so the window follows whichever engine the session holds.
TDownloadDialog::TDownloadDialog(TActiveSession& session, TSettingsForm* settings, TSounds* sounds,
                                 LogLine log, QWidget* parent)
    : TDownloadDialog(TCurrentSession(session), &session.Events(), settings, sounds, std::move(log), parent) {
}

// When EngineEvents::Of gives no object, the delegated constructor stops after the button
// connections, and the window then reacts only to its timers and buttons.
TDownloadDialog::TDownloadDialog(TRemoteSession& engine, TSettingsForm* settings, TSounds* sounds,
                                 LogLine log, QWidget* parent)
    : TDownloadDialog(TCurrentSession(&engine), EngineEvents::Of(&engine), settings, sounds, std::move(log),
                      parent) {}

// A missing log is replaced by a no-op, so log_ can be called everywhere without a check. The
// builder holds state_ and log_ by reference and shares the queue state with this window. The wait
// window is parented to this one.
TDownloadDialog::TDownloadDialog(TCurrentSession engine, EngineEvents* events, TSettingsForm* settings,
                                 TSounds* sounds, LogLine log, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      engine_(engine), events_(events), settings_(settings), sounds_(sounds),
      log_(log ? std::move(log) : LogLine([](const QString&) {})), proc_(new Tproc(this)),
      builder_(std::make_unique<TJobBuilder>(engine, state_, log_)) {
    setObjectName(QStringLiteral("DownloadDialog"));
    setWindowTitle(QStringLiteral("Transfer"));
    BuildLayout();

    // Neither timer is started here. Both use the queue tick, and returnTimer_ is single-shot, so
    // each start gives exactly one TryReturn call.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kQueueTickMs);
    returnTimer_ = new QTimer(this);
    returnTimer_->setSingleShot(true);
    returnTimer_->setInterval(kQueueTickMs);

    // Qt does not support exceptions that leave a slot through its event loop. Every handler is
    // therefore wrapped: a std::exception is logged with its text, and anything else is dropped.
    const auto guarded = [this](void (TDownloadDialog::*handler)()) {
        return [this, handler] {
            try {
                (this->*handler)();
            } catch (const std::exception& error) {
                log_(QStringLiteral("Transfer window: %1").arg(QString::fromLocal8Bit(error.what())));
            } catch (...) {
            }
        };
    };
    connect(Timer1, &QTimer::timeout, this, guarded(&TDownloadDialog::Timer1Timer));
    connect(returnTimer_, &QTimer::timeout, this, guarded(&TDownloadDialog::TryReturn));
    connect(proc_, &Tproc::Cancelled, this, guarded(&TDownloadDialog::StopBuild));
    // The builder's callback may run after the wait window is gone. The QPointer turns null when
    // the Tproc is destroyed, so ShowCounts is never called on a deleted object.
    QPointer<Tproc> proc(proc_);
    builder_->Progress = [proc](std::int64_t folders, std::int64_t files) {
        if (proc) proc->ShowCounts(folders, files);
    };
    builder_->AskGoOn = [this](std::int64_t entries) { return AskGoOn(entries); };
    connect(SkipButton, &QPushButton::clicked, this, guarded(&TDownloadDialog::SkipButtonClick));
    connect(CancelButton, &QPushButton::clicked, this, guarded(&TDownloadDialog::CancelButtonClick));
    connect(tefxButton1, &QPushButton::clicked, this, guarded(&TDownloadDialog::tefxButton1Click));
    if (!events_) return;
    // Both the received and the transferred notifications end a job the same way.
    connect(events_, &EngineEvents::FileReceived, this, guarded(&TDownloadDialog::Vesk1FileReceived));
    connect(events_, &EngineEvents::FileTransferred, this, guarded(&TDownloadDialog::Vesk1FileReceived));
    connect(events_, &EngineEvents::FileStored, this, guarded(&TDownloadDialog::Vesk1FileStored));
    connect(events_, &EngineEvents::DirectoryCreated, this, guarded(&TDownloadDialog::Vesk1DirectoryCreated));
    connect(events_, &EngineEvents::Settled, this, guarded(&TDownloadDialog::Settled));
    connect(events_, &EngineEvents::FtpQuit, this, guarded(&TDownloadDialog::ConnectionLost));
    // After the events that follow the ready notification have run.
    connect(events_, &EngineEvents::FtpReady, this, guarded(&TDownloadDialog::TryReturn),
            Qt::QueuedConnection);
    // Queued after TryReturn on the same signal, so Qt's connection order runs the return attempt
    // first and Vesk1FtpReady after it.
    connect(events_, &EngineEvents::FtpReady, this, guarded(&TDownloadDialog::Vesk1FtpReady),
            Qt::QueuedConnection);
    // After the main window heard the return: a flag nobody took must not quiet a later change.
    connect(
        events_, &EngineEvents::DirectoryChanged, this, [this] { quietReturn_ = false; },
        Qt::QueuedConnection);
    // An error is kept only while a job is live, so errors outside a transfer are never attributed
    // to a file.
    connect(events_, &EngineEvents::Error, this, [this](FtpError, const std::string& text) {
        if (meter_.live) meter_.error = ShownName(text);
    });
    connect(events_, &EngineEvents::Info, this, [this](FtpInfo code, const std::string&) {
        // A done notice is ignored until the counters are fresh, so the end of a previous transfer
        // cannot end the current job's meter.
        if (code != FtpInfo::ftpTransferDone || !meter_.fresh) return;
        meter_.ended = true;
        ReadMeter(); // the last numbers, offset included
    });
}

// The destructor is defined here, where TJobBuilder is a complete type, which std::unique_ptr
// needs to destroy it.
TDownloadDialog::~TDownloadDialog() = default;

void TDownloadDialog::BuildLayout() {
    Animate1 = new QProgressBar(this);
    Animate1->setObjectName(QStringLiteral("Animate1"));
    Animate1->setTextVisible(false);
    // Animate1 is the small activity indicator; Animate switches it between idle and busy.
    Animate1->setFixedSize(80, 12);
    Animate(false);
    tefxButton1 = new QPushButton(QStringLiteral("Minimize"), this);
    tefxButton1->setObjectName(QStringLiteral("tefxButton1"));
    auto* strip = new QHBoxLayout;
    strip->addWidget(Animate1);
    strip->addStretch();
    strip->addWidget(tefxButton1);

    QGroupBox* current = MakeProgressGroup(this,
                                           {"Current file process", "Label2", "Label1", "CurFileBar",
                                            "Label4", "Label9", "Label3", "SkipButton", "Skip"},
                                           {Label2, Label1, CurFileBar, Label4, Label9, Label3, SkipButton});
    // Label2 holds the current job's name; the fixed width keeps long names from widening the
    // group.
    Label2->setFixedWidth(160);
    QGroupBox* all = MakeProgressGroup(this,
                                       {"All file process", "Label8", "Label7", "AllFileBar", "Label6",
                                        "Label10", "Label5", "CancelButton", "Cancel"},
                                       {Label8, Label7, AllFileBar, Label6, Label10, Label5, CancelButton});

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(strip);
    layout->addWidget(current);
    layout->addWidget(all);
    layout->addStretch();
    // 485 px is both the minimum width and the starting width; the height is at least 237 px or
    // the layout's hint.
    setMinimumWidth(485);
    resize(sizeHint().expandedTo(QSize(485, 237)));
}

// A 0..0 range makes QProgressBar show its busy animation, while 0..1 at value 0 shows a still,
// empty bar.
void TDownloadDialog::Animate(bool on) {
    Animate1->setRange(0, on ? 0 : 1);
    Animate1->setValue(0);
}

void TDownloadDialog::SetConfirmDialog(TfrmConfirm* dialog) {
    confirm_ = dialog;
}

// Both timers change together, so the return check keeps the same pace as the queue.
void TDownloadDialog::SetTickInterval(int milliseconds) {
    Timer1->setInterval(milliseconds);
    returnTimer_->setInterval(milliseconds);
}

// True only between a Skip or Cancel abort and the settling that clears abortAsked_, and only for
// these two codes.
bool TDownloadDialog::AbortedByUser(FtpError code) const {
    return abortAsked_ && (code == FtpError::ftpfileOperational || code == FtpError::ftpPermissionDenied);
}

// Acts only on a live job the engine is busy with. abortAsked_ is set before Abort, so the error
// the abort triggers is already recognised by AbortedByUser.
void TDownloadDialog::SkipButtonClick() {
    if (!meter_.live || !engine_->Busy) return;
    abortAsked_ = true;
    engine_->Abort();
}

// Does nothing unless a queue runs. Clearing TransferSession and ExecutePending first means
// FinishQueue neither goes on with the session nor opens the pending file.
void TDownloadDialog::CancelButtonClick() {
    if (!queueRunning_) return;
    state_.TransferSession = false;
    ExecutePending = false;
    if (meter_.live && engine_->Busy) {
        abortAsked_ = true;
        engine_->Abort();
    }
    FinishQueue();
}

// When asking, the window remembers whether it was visible and hides it. When the answer is given,
// std::exchange clears that flag, so the window reappears at most once, and only if the queue
// still runs with jobs left.
void TDownloadDialog::StepAside(bool asking) {
    if (asking) {
        steppedAside_ = isVisible();
        if (steppedAside_) hide();
        return;
    }
    if (!std::exchange(steppedAside_, false) || !queueRunning_ || jobs_.Empty()) return;
    show();
    raise();
}

// This window is a Qt::Tool, so it is not among the windows minimised here and stays up while the
// others go down.
void TDownloadDialog::tefxButton1Click() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (window->isVisible() && (type == Qt::Window || type == Qt::Dialog)) window->showMinimized();
    }
}

// Centres the window over its owner's frame on every show, and marks it as shown so that ShowTitle
// may rewrite the owner's title.
void TDownloadDialog::showEvent(QShowEvent* event) {
    state_.TransferWindowShown = true;
    if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr)
        move(owner->frameGeometry().center() - rect().center());
    QWidget::showEvent(event);
}

// Closed by the window manager although it has no close box: as Cancel.
void TDownloadDialog::closeEvent(QCloseEvent* event) {
    state_.TransferWindowShown = false;
    // The event is always accepted; only a close that did not come through CloseWindow cancels the
    // queue.
    if (!closingInternally_) {
        try {
            CancelButtonClick();
        } catch (...) {
        }
    }
    QWidget::closeEvent(event);
}

// The flag is set only during the synchronous close(), and closeEvent runs inside that call.
void TDownloadDialog::CloseWindow() {
    closingInternally_ = true;
    close();
    closingInternally_ = false;
}

// Connection loss is checked before a new job is handed out. The second queueRunning_ check
// catches a queue that ended inside StartNextJob, so no progress is drawn after the end.
void TDownloadDialog::Timer1Timer() {
    if (!queueRunning_) return;
    if (!engine_->Connected) {
        ConnectionLost();
        return;
    }
    if (!engine_->Busy) StartNextJob();
    if (!queueRunning_) return;
    ShowProgress();
    ShowTitle();
}

// Example: a file resumed at offset 40,000,000 with 10,000,000 bytes moved in 5,000 ms is at
// position 50,000,000. The rate is 2,000,000 B/s, shown as 1953.13 Kb/s. Of 100,000,000 bytes,
// 50,000,000 are left, which gives 25 seconds remaining.
void TDownloadDialog::ShowProgress() {
    const TJob* top = jobs_.Top();
    if (!top) return;
    ReadMeter();
    // An unknown size gives 0: the bar shows empty and the current percent keeps its last text.
    curFileMax_ = top->Bytes().value_or(0);
    const std::int64_t position = meter_.Progress();
    const std::int64_t queuePosition = position + state_.DoneBytes;
    SetBar(CurFileBar, position, curFileMax_);
    SetBar(AllFileBar, queuePosition, state_.QueueBytes);

    Label2->setText(ShortenText(ShownName(state_.CurrentJobName)));
    Label8->setText(ShortenText(QStringLiteral("%1 of %2").arg(state_.JobsStarted).arg(state_.JobsTotal)));

    // The rates count the bytes this queue moved over the time it took; a resumed
    // file's offset was never moved, so it counts for the position only.
    const auto show = [](QLabel* sizes, QLabel* left, QLabel* elapsed, std::int64_t done, std::int64_t total,
                         std::int64_t moved, std::int64_t milliseconds) {
        if (milliseconds <= 0) return; // no time yet: the texts keep their values
        const double seconds = static_cast<double>(milliseconds) / 1000.0;
        elapsed->setText(FormatDuration(WholeSeconds(seconds)) + QStringLiteral(" elapsed"));
        const QString line = FormatSize(done) + QStringLiteral(" of ") + FormatSize(total);
        const double rate = static_cast<double>(moved) / seconds;
        // Below kRateMinMs, or with no bytes moved, the sizes are shown without a speed and the
        // remaining time is cleared rather than guessed.
        if (milliseconds < kRateMinMs || rate <= 0) {
            sizes->setText(line);
            left->clear();
            return;
        }
        sizes->setText(line + QStringLiteral(" at ") + FormatSpeed(rate / 1024.0) + QStringLiteral(" Kb/s"));
        // The remaining bytes are clamped at zero, so a file that outgrows its listed size shows
        // no negative time.
        const double secondsLeft = static_cast<double>(std::max<std::int64_t>(total - done, 0)) / rate;
        left->setText(FormatDuration(WholeSeconds(secondsLeft)) + QStringLiteral(" remaining"));
    };
    show(Label1, Label4, Label3, position, curFileMax_, meter_.bytes, meter_.milliseconds);
    // The queue's rate divides bytes moved (this job's plus movedDone_, without any offsets) by
    // the time of this job plus the finished ones.
    show(Label7, Label6, Label5, queuePosition, state_.QueueBytes, meter_.bytes + movedDone_,
         meter_.milliseconds + state_.DoneMilliseconds);
    // Whole percent by integer division: 50,000,000 × 100 / 100,000,000 gives "50 %".
    if (curFileMax_ > 0) Label9->setText(QStringLiteral("%1 %").arg(position * 100 / curFileMax_));
    if (state_.QueueBytes > 0)
        Label10->setText(QStringLiteral("%1 %").arg(queuePosition * 100 / state_.QueueBytes));
}

// The task bar shows the main window's title: while another program is active it
// tells how far the queue is.
void TDownloadDialog::ShowTitle() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner) return;
    // The title is restored as soon as the application is active again or the transfer window is
    // not shown.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive || !state_.TransferWindowShown) {
        RestoreTitle();
        return;
    }
    // The original title is saved only on the first change, so later ticks never save a progress
    // title as the original.
    if (!titleChanged_) {
        savedTitle_ = owner->windowTitle();
        titleChanged_ = true;
    }
    owner->setWindowTitle(Label10->text() + QStringLiteral(" ") + Label6->text());
}

// Does nothing unless ShowTitle changed the title, so the owner's own title changes are left
// alone.
void TDownloadDialog::RestoreTitle() {
    if (!titleChanged_) return;
    titleChanged_ = false;
    if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr)
        owner->setWindowTitle(savedTitle_.isEmpty() ? kTitleRest : savedTitle_);
}

// The two percent labels, Label9 and Label10, are not in this list and keep their texts.
void TDownloadDialog::ClearTexts() {
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label8})
        label->clear();
}

} // namespace corvane
