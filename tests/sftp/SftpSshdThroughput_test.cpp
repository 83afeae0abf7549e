// Throughput of the engine over OpenSSH's sshd on loopback, interleaved with OpenSSH's
// own sftp moving the same file with the same cipher. It reports only, and only when
// CORVANE_SFTP_BENCH names the size in MiB (root, for sshd); otherwise it skips. Files
// live in /dev/shm so that no disk is measured. CORVANE_SFTP_BENCH_ROUNDS (default 3)
// repeats each run; the medians are printed last. A release build gives the numbers
// worth quoting.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "engine/session/EngineEvents.h"
#include "engine/sftp/SftpSession.h"
#include "support/SshdServer.h"

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;

namespace {

// Sums user and system CPU time of `who` in seconds. Callers take the difference of two readings,
// so only the time spent between them counts. With RUSAGE_CHILDREN, only child processes that have
// ended and been waited for are included.
double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// seconds is wall time and cpu is CPU time for one transfer. lateAtMs says when, in ms after the
// probe started, the worst lateness was seen.
struct Sample {
    double seconds = 0, cpu = 0;
    qint64 lateMs = -1; // the event loop's worst lateness; -1 where not ours
    qint64 lateAtMs = 0;
};

// Takes its argument by value, so sorting leaves the caller's vector alone. For an even count it
// returns the upper of the two middle values: {3, 1, 4, 2} sorts to {1, 2, 3, 4} and gives 3. An
// empty list gives 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// How late a 10 ms timer fired at worst: what a window would feel during a transfer.
class LatenessProbe {
public:
    LatenessProbe() {
        // PreciseTimer keeps Qt from coarsening the 10 ms interval, so lateness reflects a busy
        // event loop rather than timer rounding.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            // restart() returns the ms since the previous firing, so a firing 37 ms after the last
            // one is 27 ms late. worst_ starts at 0, so an early firing never records a negative
            // lateness.
            const qint64 late = clock_.restart() - 10;
            if (late > worst_) {
                worst_ = late;
                worstAt_ = since_.elapsed();
            }
        });
        timer_.start(10);
        clock_.start();
        since_.start();
    }
    qint64 worst() const { return worst_; }
    qint64 worstAt() const { return worstAt_; } // ms after the start

private:
    QTimer timer_;
    QElapsedTimer clock_, since_;
    qint64 worst_ = 0, worstAt_ = 0;
};

// Drives one engine session against the shared sshd and, for comparison, OpenSSH's sftp in the
// same work folder. LogIn must succeed before Engine is called, and each LogIn replaces the
// previous session and its events object.
class Bench {
public:
    Bench(SshdServer& server, fs::path work) : server_(server), work_(std::move(work)) {}

    // One logged-in session with `cipher` ("" takes the negotiated default).
    bool LogIn(const std::string& cipher) {
        session_ = std::make_unique<TSftpSession>();
        events_ = std::make_unique<EngineEvents>(session_.get());
        // Counts every Settled and keeps its result. Run compares the count before and after a
        // call to know that exactly one operation finished.
        QObject::connect(events_.get(), &EngineEvents::Settled, events_.get(), [this](bool ok) {
            settledOk_ = ok;
            ++settled_;
        });
        const fs::path config = work_ / "ssh_config";
        // An empty cipher leaves the config file empty, so the cipher is negotiated. A named one
        // writes a single Ciphers line.
        std::ofstream(config) << (cipher.empty() ? std::string() : "Ciphers " + cipher + "\n");
        session_->SetHostName("127.0.0.1");
        session_->SetHostPort(server_.port());
        session_->Username = std::string(SshdServer::kRootUser);
        session_->IdentityFile = server_.userKeyFile().string();
        session_->KnownHostsFile = server_.knownHostsFile().string();
        session_->ConfigFile = config.string();
        session_->UseAgent = false;
        session_->Cache = false;
        // True only when the login operation settled successfully and the session then reports
        // itself logged in.
        return Run([&] { session_->Login(); }) && session_->LoggedIn;
    }
    std::string Cipher() const { return session_ ? session_->Cipher() : std::string(); }

    // CPU is measured on this process, so the probe's timer and the event loop's own work count
    // too. Lateness is kept only for engine samples. Download writes down.bin locally; upload
    // sends big.bin as up.bin.
    Sample Engine(bool download) {
        const std::string local = (work_ / (download ? "down.bin" : "big.bin")).string();
        Sample sample;
        LatenessProbe probe;
        const double cpu = CpuSeconds(RUSAGE_SELF);
        QElapsedTimer clock;
        clock.start();
        const bool ok = Run([&] {
            if (download)
                session_->GetFile("big.bin", local);
            else
                session_->PutFile(local, "up.bin");
        });
        sample.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        sample.cpu = CpuSeconds(RUSAGE_SELF) - cpu;
        sample.lateMs = probe.worst();
        sample.lateAtMs = probe.worstAt();
        // A failed transfer is reported, but the sample is still returned, so the table keeps a
        // line for this round.
        EXPECT_TRUE(ok) << (download ? "download" : "upload");
        return sample;
    }

    // OpenSSH's sftp -b, login included (a few hundredths of a second on loopback).
    Sample OpenSsh(bool download, const std::string& cipher) {
        // sftp -b - reads its batch from standard input. Closing the write channel after the one
        // command makes sftp end once that command is done.
        const std::string command = download ? "get big.bin " + (work_ / "down.bin").string() + "\n"
                                             : "put " + (work_ / "big.bin").string() + " up.bin\n";
        // -F /dev/null and IdentityAgent=none keep user configs and agents out, as in the engine's
        // session, so both clients log in with the same key and known_hosts.
        QStringList args{QStringLiteral("-b"),
                         QStringLiteral("-"),
                         QStringLiteral("-F"),
                         QStringLiteral("/dev/null"),
                         QStringLiteral("-o"),
                         QStringLiteral("UserKnownHostsFile=") +
                             QString::fromStdString(server_.knownHostsFile()),
                         QStringLiteral("-o"),
                         QStringLiteral("IdentityAgent=none"),
                         QStringLiteral("-o"),
                         QStringLiteral("IdentitiesOnly=yes"),
                         QStringLiteral("-i"),
                         QString::fromStdString(server_.userKeyFile()),
                         QStringLiteral("-P"),
                         QString::number(server_.port())};
        // The cipher the engine negotiated is forced here, so both clients move data with the same
        // cipher.
        if (!cipher.empty()) args << QStringLiteral("-c") << QString::fromStdString(cipher);
        args << QStringLiteral("root@127.0.0.1");
        Sample sample;
        // sftp's CPU appears in RUSAGE_CHILDREN only after waitForFinished has reaped it, which
        // happens before the second reading.
        const double cpu = CpuSeconds(RUSAGE_CHILDREN);
        QElapsedTimer clock;
        clock.start();
        QProcess sftp;
        sftp.start(QStringLiteral("sftp"), args);
        sftp.write(QByteArray::fromStdString(command));
        sftp.closeWriteChannel();
        // Blocks without running the event loop for up to an hour. A timeout or a non-zero exit
        // fails the sample; lateMs stays -1.
        const bool ok = sftp.waitForFinished(3600 * 1000) && sftp.exitCode() == 0;
        sample.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        sample.cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu;
        EXPECT_TRUE(ok) << sftp.readAllStandardError().toStdString();
        return sample;
    }

private:
    // Runs `call` and, unless it already settled synchronously, spins a local loop until Settled
    // arrives or an hour passes. The quit is queued, so it takes effect inside exec. If Settled
    // fired during call() itself, the counter has already moved and exec is skipped. Returns true
    // only for exactly one new Settled that reports success; a timeout leaves the counter
    // unchanged and gives false.
    bool Run(const std::function<void()>& call) {
        const int before = settled_;
        QEventLoop loop;
        const auto quit = QObject::connect(
            events_.get(), &EngineEvents::Settled, &loop, [&] { loop.quit(); }, Qt::QueuedConnection);
        call();
        if (settled_ == before) {
            QTimer::singleShot(3600 * 1000, &loop, [&] { loop.quit(); });
            loop.exec();
        }
        QObject::disconnect(quit);
        return settled_ == before + 1 && settledOk_;
    }

    SshdServer& server_;
    fs::path work_;
    std::unique_ptr<TSftpSession> session_;
    std::unique_ptr<EngineEvents> events_;
    // settled_ counts Settled signals since LogIn; settledOk_ holds the result of the latest one.
    int settled_ = 0;
    bool settledOk_ = false;
};

} // namespace

TEST(SftpSshdThroughput, ReportsEngineAndOpenSshMiBPerSecond) {
    const char* asked = std::getenv("CORVANE_SFTP_BENCH");
    // atoi gives 0 for text that is not a number, so such a value skips like an unset one.
    if (!asked || std::atoi(asked) <= 0) GTEST_SKIP() << "set CORVANE_SFTP_BENCH=<MiB> to measure";
    CORVANE_REQUIRE_SSHD();
    const std::int64_t mib = std::atoi(asked);
    const char* roundsText = std::getenv("CORVANE_SFTP_BENCH_ROUNDS");
    // Zero, negative or unparsable round counts become a single round.
    const int rounds = std::max(1, roundsText ? std::atoi(roundsText) : 3);

    // The process id keeps concurrent runs apart. The same folder is sshd's folder and the local
    // side of every transfer.
    const fs::path work = "/dev/shm/corvane-sftp-bench-" + std::to_string(::getpid());
    fs::create_directories(work);
    SshdServerOptions options;
    options.folder = work;
    std::string error;
    auto server = SshdServer::Start(options, &error);
    ASSERT_TRUE(server) << error;
    {
        // Not sparse: tmpfs reads holes without touching memory, which a real file never does.
        std::ofstream out(work / "big.bin", std::ios::binary);
        // One MiB block is filled once with a varying byte pattern and written mib times, so every
        // page of the file holds real bytes.
        std::string block(1024 * 1024, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (std::int64_t i = 0; i < mib; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }

    // Keyed by client, cipher and direction. std::map sorts its keys, so the median table lists
    // all engine rows before the sftp -b rows.
    std::map<std::string, std::vector<Sample>> samples;
    double load[3] = {};
    // The fixed GCM cipher comes first, then the negotiated default. If the default is the same
    // cipher, both passes land under the same keys and their samples mix.
    for (const std::string cipher : {"aes128-gcm@openssh.com", ""}) {
        Bench bench(*server, work);
        ASSERT_TRUE(bench.LogIn(cipher)) << "login with " << (cipher.empty() ? "the default" : cipher);
        // The cipher the engine actually negotiated names the rows and is passed to sftp -c.
        const std::string shown = bench.Cipher();
        for (int round = 0; round < rounds; ++round) {
            // Each direction runs the engine and then sftp back to back, so both meet the same
            // machine load within a round.
            for (const bool download : {true, false}) {
                const std::string way = download ? " down" : " up  ";
                const Sample ours = bench.Engine(download);
                const Sample theirs = bench.OpenSsh(download, shown);
                samples["engine  " + shown + way].push_back(ours);
                samples["sftp -b " + shown + way].push_back(theirs);
                // MiB/s is the size over wall seconds: 1024 MiB in 2.0 s prints 512.0.
                std::printf(
                    "%-8s %-24s %s  %7.1f MiB/s %6.2f cpu s  late %3lld ms at %5lld | sftp -b %7.1f MiB/s "
                    "%6.2f cpu s\n",
                    "round", shown.c_str(), way.c_str(), static_cast<double>(mib) / ours.seconds, ours.cpu,
                    static_cast<long long>(ours.lateMs), static_cast<long long>(ours.lateAtMs),
                    static_cast<double>(mib) / theirs.seconds, theirs.cpu);
                std::fflush(stdout);
            }
        }
    }
    ::getloadavg(load, 3);
    std::printf("\nMedians of %d rounds, %lld MiB from/to /dev/shm, load average %.2f %.2f %.2f:\n", rounds,
                static_cast<long long>(mib), load[0], load[1], load[2]);
    for (const auto& [name, list] : samples) {
        std::vector<double> speed, cpu, late;
        for (const Sample& s : list) {
            speed.push_back(static_cast<double>(mib) / s.seconds);
            cpu.push_back(s.cpu);
            late.push_back(static_cast<double>(s.lateMs));
        }
        std::printf("  %-40s %7.1f MiB/s %6.2f cpu s", name.c_str(), Median(speed), Median(cpu));
        // Only engine samples carry a lateness; sftp samples hold -1, which this check keeps out.
        // The median and the largest value over all rounds are shown.
        if (list.front().lateMs >= 0)
            std::printf("  worst lateness %3.0f ms (max %3.0f)", Median(late),
                        *std::max_element(late.begin(), late.end()));
        std::printf("\n");
    }
    // sshd is stopped before its folder is removed.
    server.reset();
    fs::remove_all(work);
}
