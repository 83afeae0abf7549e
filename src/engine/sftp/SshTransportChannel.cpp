// The "sftp" subsystem's channel and the stream over it. libssh keeps what it read in
// its own buffers, where no socket notifier sees it, so every wake-up ends by looking
// there and comes back through a zero timer while bytes wait. Reading stops after a
// few milliseconds per wake-up so that a fast download leaves the event loop room; the
// remote window bounds what a Write may hand to libssh, so writes never queue without
// limit and never wait. libssh lets the server's window fall to about 600 KB before it
// grants more, too little to keep a download's requests answered on a fast link; a
// read that finds bytes waiting asks ssh_channel_read for kReceiveWindow, which tops the
// window up to that (it copies no more than waits, so the caller's buffer suffices).
// libssh takes at most 4 KiB from the socket per look, so a look that finds no whole
// packet yet is repeated while the socket holds bytes, not once per event loop trip.
#include <sys/ioctl.h>

#include "engine/sftp/SshTransportImpl.h"

namespace corvane {

namespace {
constexpr qint64 kReadBudgetMs = 4;
// As OpenSSH's client grants: measured, 4 MiB and more make libssh hold (and shift) so
// much that downloads slow down and the event loop waits longer.
constexpr std::uint32_t kReceiveWindow = 2U * 1024 * 1024;
constexpr int kLooksPerPoll = 64; // 256 KiB: several whole 32 KiB channel packets
} // namespace

int SshConnection::PollChannel() {
    int waiting = ssh_channel_poll(channel, 0);
    for (int look = 1; waiting == 0 && look < kLooksPerPoll; ++look) {
        int pending = 0;
        if (::ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0) {
            break;
        }
        waiting = ssh_channel_poll(channel, 0);
    }
    return waiting;
}

void SshConnection::OpenChannel() {
    Arm(settings.timeOutSeconds);
    channel = ssh_channel_new(session);
    if (!channel) {
        return Fail(FtpError::ftpInternalError,
                    "Could not open an SSH channel: " + std::string(ssh_get_error(session)));
    }
    step = [this] {
        const int rc = ssh_channel_open_session(channel);
        if (rc == SSH_AGAIN) {
            return WatchSocket();
        }
        if (rc != SSH_OK) {
            return Fail(FtpError::ftpProtocolError,
                        host + " refused a session channel: " + std::string(ssh_get_error(session)));
        }
        step = [this] {
            const int result = ssh_channel_request_subsystem(channel, "sftp");
            if (result == SSH_AGAIN) {
                return WatchSocket();
            }
            if (result != SSH_OK) {
                return Fail(FtpError::ftpProtocolError,
                            host + " does not offer SFTP: " + std::string(ssh_get_error(session)));
            }
            step = nullptr;
            stepTimer.stop();
            stream = std::make_unique<TSshChannelStream>(*this);
            open = true;
            WatchSocket();
            QPointer<TSshTransport> guard(q);
            Q_EMIT q->Opened();
            if (guard && open) {
                wakeTimer.start(); // the server may have answered already
            }
        };
        step();
    };
    step();
}

void SshConnection::StreamWake() {
    QPointer<TSshTransport> guard(q);
    TSshChannelStream* current = stream.get();
    // Sends what libssh holds and takes in what arrived, window adjustments included.
    if (ssh_blocking_flush(session, 0) == SSH_ERROR || !ssh_is_connected(session)) {
        if (current->OnClosed) {
            current->OnClosed();
        }
        if (guard && open) {
            Lost();
        }
        return;
    }
    if (current->closedByUs) {
        // Only the goodbyes are left to take in; when the peer is gone there is nothing
        // more to wake for.
        if (ssh_channel_poll(channel, 0) < 0 || ssh_channel_is_closed(channel)) {
            readNotifier->setEnabled(false);
            writeNotifier->setEnabled(false);
        }
        return;
    }
    wakeClock.start();
    inWake = true;
    current->readInWake = 0;
    current->budgetSpent = false;
    if (PollChannel() != 0 && current->OnReadable) {
        current->OnReadable();
        if (!guard || !open) {
            return;
        }
    }
    inWake = false;
    if (current->wantWrite && ssh_channel_window_size(channel) > 0) {
        current->wantWrite = false;
        if (current->OnWritable) {
            current->OnWritable();
            if (!guard || !open) {
                return;
            }
        }
    }
    if (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel) || !ssh_is_connected(session)) {
        if (ssh_channel_poll(channel, 0) <= 0) { // the last bytes first
            if (current->OnClosed) {
                current->OnClosed();
            }
            if (guard && open) {
                Fail(FtpError::ftpPrematureDisconnect, "The connection to " + host + " was lost");
            }
            return;
        }
    }
    WatchSocket();
    // Bytes libssh holds wake no notifier: come back for them, unless the reader left
    // them there on purpose.
    if (current->budgetSpent || (current->readInWake > 0 && ssh_channel_poll(channel, 0) > 0)) {
        wakeTimer.start();
    }
}

std::int64_t TSshChannelStream::Read(char* buffer, std::size_t size) {
    if (!impl_.open || !impl_.channel || closedByUs) {
        return -1;
    }
    if (impl_.inWake && impl_.wakeClock.elapsed() >= kReadBudgetMs) {
        budgetSpent = true;
        return 0;
    }
    const int waiting = impl_.PollChannel();
    if (waiting == 0) {
        return 0;
    }
    if (waiting < 0) {
        return -1; // SSH_EOF with nothing left, or SSH_ERROR
    }
    // With bytes waiting, ssh_channel_read takes in no more before it copies; asked for
    // more than fits the caller's buffer only when all that waits does fit.
    const std::uint32_t ask = static_cast<std::size_t>(waiting) <= size
                                  ? kReceiveWindow
                                  : static_cast<std::uint32_t>(std::min<std::size_t>(size, 1U << 30));
    const int n = ssh_channel_read(impl_.channel, buffer, ask, 0);
    if (n > 0) {
        readInWake += static_cast<std::size_t>(n);
        return n;
    }
    if ((n == 0 || n == SSH_AGAIN) && !ssh_channel_is_eof(impl_.channel)) {
        return 0;
    }
    return -1;
}

std::int64_t TSshChannelStream::Write(const char* data, std::size_t size) {
    if (!impl_.open || !impl_.channel || closedByUs || ssh_channel_is_closed(impl_.channel)) {
        return -1;
    }
    if (size == 0) {
        return 0;
    }
    const std::uint32_t window = ssh_channel_window_size(impl_.channel);
    if (window == 0) {
        wantWrite = true; // the window adjustment comes as data: the read notifier wakes
        return 0;
    }
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(size, window));
    const int n = ssh_channel_write(impl_.channel, data, chunk);
    if (n < 0) {
        return -1;
    }
    if (static_cast<std::size_t>(n) < size) {
        wantWrite = true;
    }
    impl_.WatchSocket();
    if (n == 0) {
        // A key re-exchange holds writes back; libssh may have read channel data
        // meanwhile, which no notifier reports.
        impl_.wakeTimer.start();
    }
    return n;
}

void TSshChannelStream::Close() {
    if (impl_.channel && impl_.open && !closedByUs) {
        closedByUs = true;
        wantWrite = false;
        ssh_channel_send_eof(impl_.channel);
        ssh_channel_close(impl_.channel);
        impl_.WatchSocket();
    }
}

} // namespace corvane
