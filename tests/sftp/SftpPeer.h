/*
 * Gives the SFTP tests a real sftp-server peer over a socket pair, a private listing-cache folder
 * and a session harness that records what the engine reports. PipeStream forks the server with its
 * standard input and output on one socket end, keeps the other end and wakes the session through
 * socket notifiers. SftpPeerSession builds the cache folder, the remote and local temporary
 * folders, the session and its EngineEvents, and turns each signal into a short text in log. Run
 * clears log and errors, starts one call and waits in an event loop for its Settled. LogIn hands
 * the session a fresh PipeStream before logging in, so it comes before any call that needs the
 * server.
 */
#pragma once
// A real SFTP peer without SSH: OpenSSH's sftp-server on the other end of a socket pair,
// started in a folder of the test's own, carried to the session as its stream.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "engine/session/EngineEvents.h"
#include "engine/sftp/SftpSession.h"
#include "engine/sftp/SftpStream.h"
#include "listing/ListCache.h"
#include "listing/ListText.h"

namespace corvane::test {

// Tests that need the peer check this path is executable and skip when it is not.
inline constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

// A failed ASSERT here returns only from this helper, not from the calling test, so the test's
// later steps still run.
inline void WriteFile(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class PipeStream final : public TSftpStream {
public:
    // `extra`: sftp-server options, such as {"-P", "remove"} to refuse a request.
    PipeStream(const std::string& folder, const std::vector<std::string>& extra = {}) {
        int pair[2];
        // If no pair can be made, fd_ stays -1 and every Read and Write returns -1.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        // OpenSSH's sftp-server takes its starting folder with -d; the extra options follow it.
        std::vector<std::string> args = {"sftp-server", "-d", folder};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // argv points into the strings of args, so args must stay alive and unchanged until execv
        // has run.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        // In the child the socket end becomes both stdin and stdout. execv returns only on
        // failure, and _exit(127) then ends the child without running the parent's cleanup.
        if (pid_ == 0) {
            ::dup2(pair[1], 0);
            ::dup2(pair[1], 1);
            // Server messages on stderr go to /dev/null and stay out of the test output.
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 2);
            ::execv(kSftpServer, argv.data());
            ::_exit(127);
        }
        ::close(pair[1]);
        // The parent keeps pair[0]. Because it closed pair[1], the child holds the only other end,
        // so the server's exit shows up on fd_ as end of stream.
        fd_ = pair[0];
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        // fd_ was made non-blocking just above, so Read and Write return 0 instead of stalling the
        // event loop.
        readable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        writable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
        // A socket is writable nearly all the time, so this notifier would fire without end. It
        // stays off until a send falls short.
        writable_->setEnabled(false);
        QObject::connect(readable_.get(), &QSocketNotifier::activated, readable_.get(), [this] {
            if (OnReadable) OnReadable();
        });
        QObject::connect(writable_.get(), &QSocketNotifier::activated, writable_.get(), [this] {
            // Turned off on every firing. Only a later short or refused send in Write turns it
            // back on.
            writable_->setEnabled(false);
            if (OnWritable) OnWritable();
        });
    }
    ~PipeStream() override { Close(); }

    // Returns the bytes taken, 0 when the socket buffer is full, or -1 when the stream is closed
    // or the send fails. MSG_NOSIGNAL keeps a send to a dead server from raising SIGPIPE.
    std::int64_t Write(const char* data, std::size_t size) override {
        if (fd_ < 0) return -1;
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            writable_->setEnabled(true);
            return 0;
        }
        // A partial send, for example 3 of 10 bytes, returns 3 and arms OnWritable for the rest.
        if (static_cast<std::size_t>(n) < size) writable_->setEnabled(true);
        return n;
    }
    // Returns the bytes read, or 0 when nothing is waiting. A closed peer (recv gives 0) or an
    // error gives -1 and stops the read notifier, so a closed socket does not keep firing.
    std::int64_t Read(char* buffer, std::size_t size) override {
        if (fd_ < 0) return -1;
        const ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n > 0) return n;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        readable_->setEnabled(false);
        return -1;
    }
    void Close() override {
        // The notifiers go first, so none watches a descriptor after it is closed. Then the server
        // gets SIGTERM and is reaped, even after KillPeer, so no zombie is left. A second call
        // finds fd_ and pid_ at -1 and does nothing.
        readable_.reset();
        writable_.reset();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    // The peer goes away as a crashed server would.
    void KillPeer() {
        // This only sends the signal. Close still reaps the process, and the session sees end of
        // stream once the child's socket end closes.
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }

private:
    int fd_ = -1;
    pid_t pid_ = -1;
    std::unique_ptr<QSocketNotifier> readable_, writable_;
};

// Points the listing cache at a private folder for one test.
class SftpCacheFolder {
public:
    // The current year text and folder are saved for the destructor. dir_ is declared after them,
    // so it already exists when the body uses its path.
    SftpCacheFolder() : year_(CurrentYearText()), windows_(WindowsDirectory()) {
        SetStartupValuesForTesting("2024", dir_.path().toStdString());
        PrepareCacheFolder();
    }
    ~SftpCacheFolder() { SetStartupValuesForTesting(year_, windows_); }

private:
    std::string year_, windows_;
    QTemporaryDir dir_;
};

// A session on an sftp-server in `root`, its events as short texts, one Settled counted per call.
struct SftpPeerSession {
    // cache is declared first, so the cache folder is in place before the session is built and is
    // restored only after the session is destroyed.
    SftpCacheFolder cache;
    QTemporaryDir root;
    QTemporaryDir local;
    // root after realpath, so it matches the paths the server reports even when the temporary
    // folder lies behind a symlink. It is empty if realpath fails.
    std::string rootPath;
    TSftpSession session;
    // Not owning: the session owns the stream after LogIn. This pointer is kept only to call
    // KillPeer.
    PipeStream* stream = nullptr;
    std::unique_ptr<EngineEvents> events;
    std::vector<std::string> log;
    std::vector<std::pair<FtpError, std::string>> errors;
    // Counts every Settled across all calls. Run compares it with its value before the call.
    int settled = 0;
    bool lastSettledOk = false;

    SftpPeerSession() {
        // realpath with a null buffer allocates the result, which is released with free below.
        char* real = ::realpath(root.path().toLocal8Bit().constData(), nullptr);
        rootPath = real ? real : "";
        std::free(real);
        session.SetHostName("peer");
        events = std::make_unique<EngineEvents>(&session);
        EngineEvents* e = events.get();
        QObject::connect(e, &EngineEvents::Error, e, [this](FtpError code, const std::string& text) {
            errors.emplace_back(code, text);
            log.push_back("error " + std::string(FtpErrorName(code)));
        });
        QObject::connect(e, &EngineEvents::Info, e, [this](FtpInfo code, const std::string& text) {
            // Only these two info codes are logged. Other codes, such as data traces, would make
            // the log depend on timing.
            if (code == FtpInfo::ftpServerDisconnected || code == FtpInfo::ftpAlreadyBusy)
                log.push_back("info " + text);
        });
        const std::pair<void (EngineEvents::*)(), const char*> named[] = {
            {&EngineEvents::FtpBusy, "busy"},
            {&EngineEvents::FtpReady, "ready"},
            {&EngineEvents::DirectoryChanged, "DirectoryChanged"},
            {&EngineEvents::DirectoryCreated, "DirectoryCreated"},
            {&EngineEvents::DirectoryDeleted, "DirectoryDeleted"},
            {&EngineEvents::FileDeleted, "FileDeleted"},
            {&EngineEvents::FileRenamed, "FileRenamed"},
            {&EngineEvents::FileReceived, "FileReceived"},
            {&EngineEvents::FileStored, "FileStored"},
            {&EngineEvents::ListingDone, "ListingDone"},
            {&EngineEvents::LoggedIn, "LoggedIn"},
            {&EngineEvents::FtpQuit, "FtpQuit"},
            {&EngineEvents::Aborted, "Aborted"},
        };
        // Each plain signal logs its own name, so tests can compare whole event sequences.
        for (const auto& [signal, name] : named)
            QObject::connect(e, signal, e, [this, n = std::string(name)] { log.push_back(n); });
        QObject::connect(e, &EngineEvents::Settled, e, [this](bool ok) {
            log.push_back(ok ? "settled ok" : "settled failed");
            lastSettledOk = ok;
            ++settled;
        });
    }

    // Runs one call and waits for its Settled; false when none came, or a second one.
    // A blocking event loop, not a polling wait: the transfers run at their own pace.
    bool Run(const std::function<void()>& call, int timeoutMs = 60000) {
        // log and errors describe only this call, but settled keeps counting across calls.
        const int before = settled;
        log.clear();
        errors.clear();
        QEventLoop loop;
        const auto quit = QObject::connect(
            events.get(), &EngineEvents::Settled, &loop, [&] { loop.quit(); }, Qt::QueuedConnection);
        call();
        // A call refused at once has already settled inside call(), so no loop is entered.
        if (settled == before) {
            // The timeout only ends the wait. Run then finds no new Settled and returns false.
            QTimer::singleShot(timeoutMs, &loop, [&] { loop.quit(); });
            loop.exec();
        }
        QObject::disconnect(quit);
        if (settled == before) return false;
        // A few more passes deliver events posted after the Settled, so a second Settled from the
        // same call is counted and makes Run false.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        return settled == before + 1;
    }

    bool LogIn(const std::vector<std::string>& extra = {}) {
        // Each LogIn starts a new server process. extra passes options such as -P through to
        // sftp-server.
        auto pipe = std::make_unique<PipeStream>(rootPath, extra);
        stream = pipe.get();
        session.UseStreamForTests(std::move(pipe));
        // True only if the login settled exactly once, settled with success and left the session
        // logged in.
        return Run([&] { session.Login(); }) && lastSettledOk && session.LoggedIn;
    }

    // Built on the resolved root, so it compares equal to the paths the session reports.
    std::string Remote(const std::string& name) const { return rootPath + "/" + name; }
    std::string Local(const std::string& name) const { return local.path().toStdString() + "/" + name; }
};

} // namespace corvane::test
