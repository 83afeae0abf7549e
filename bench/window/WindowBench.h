#pragma once
// What the window benches share: the real main window offscreen over a private settings
// file and secret store, logged in as a user fills the connection bar, a probe of the
// event loop's lateness, and the process's memory.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "app/dialogs/settings.h"
#include "app/stores/SecretStore.h"
#include "app/window/mainf.h"
#include "engine/ftp/Ftp.h"

namespace corvane::bench {

inline const char* gProgram = "corvane-window-bench";

[[noreturn]] inline void Fail(const QString& message) {
    std::fprintf(stderr, "%s: %s\n", gProgram, qPrintable(message));
    std::exit(1);
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM"), 0 when it cannot be read.
inline double StatusMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Polls a cheap condition from the event loop, which sleeps in between; false when the
// time ran out.
inline bool WaitFor(const std::function<bool()>& done, int milliseconds, int pollMs = 2) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(pollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(milliseconds, &loop, [&] { loop.exit(1); });
    poll.start();
    return loop.exec() == 0;
}

// How late each timeout of a repeating 10 ms timer fires, in milliseconds.
class LatencyProbe final : public QObject {
public:
    static constexpr int kProbeMs = 10;
    LatencyProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kProbeMs);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            late_.push_back(std::max<double>(0, double(now - last_) / 1e6 - kProbeMs));
            if (late_.back() >= late_[worst_]) {
                worst_ = late_.size() - 1;
                worstAt_ = double(now) / 1e6;
            }
            last_ = now;
        });
    }
    void Start() {
        late_.clear();
        worst_ = 0;
        worstAt_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    double Max() const { return late_.empty() ? 0 : *std::max_element(late_.begin(), late_.end()); }
    double Percentile(double p) const {
        if (late_.empty()) return 0;
        std::vector<double> sorted = late_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * double(sorted.size())))];
    }
    size_t Samples() const { return late_.size(); }
    double WorstAtMs() const { return worstAt_; } // when the latest sample came, from the start

private:
    size_t worst_ = 0;
    double worstAt_ = 0;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    std::vector<double> late_;
};

// The main window, shown, logged in to an ftp:// address (its folder the start folder)
// with the password read from a file, or from the address without one.
class LoggedInWindow {
public:
    static constexpr int kLoginMs = 30 * 1000;
    static constexpr int kWaitMs = 3600 * 1000;

    LoggedInWindow(const QUrl& address, const QString& passwordFile) {
        if (!home_.isValid()) Fail(QStringLiteral("no temporary folder"));
        TMainFormSetup setup;
        setup.iniFile = home_.filePath(QStringLiteral("Corvane.ini"));
        setup.secrets = &secrets_;
        window_ = std::make_unique<TMainForm>(setup);
        window_->show();
        window_->SettingsForm().Loginfolder->setText(home_.filePath(QStringLiteral("Log")));
        const QString folder = address.path().isEmpty() ? QStringLiteral("/") : address.path();
        window_->FtpServerEdit->setEditText(address.host() + folder);
        window_->UserIDEdit->setText(address.userName());
        window_->PasswordEdit->setText(Password(address, passwordFile));
        window_->FTpPort->setText(QString::number(address.port(21)));
        window_->ConnectButtonClick();
        TVesk& engine = window_->Engine();
        if (!WaitFor([&] { return engine.LoggedIn && !engine.Busy; }, kLoginMs))
            Fail(QStringLiteral("could not log in to %1").arg(address.toDisplayString(QUrl::RemovePassword)));
    }
    TMainForm& Window() { return *window_; }
    TVesk& Engine() { return window_->Engine(); }

private:
    static QString Password(const QUrl& address, const QString& file) {
        if (file.isEmpty()) return address.password();
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) Fail(QStringLiteral("cannot read %1").arg(file));
        return QString::fromUtf8(in.readAll()).trimmed();
    }

    QTemporaryDir home_;
    TMemorySecretStore secrets_;
    std::unique_ptr<TMainForm> window_;
};

} // namespace corvane::bench
