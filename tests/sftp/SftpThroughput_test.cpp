// Throughput of one large download and upload over the sftp-server pipe. It reports
// only, and only when CORVANE_SFTP_BENCH names the size in MiB (a release build gives
// the numbers worth quoting); otherwise it skips.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "SftpPeer.h"

using namespace corvane;
using namespace corvane::test;

TEST(SftpThroughput, ReportsDownloadAndUploadMiBPerSecond) {
    const char* asked = std::getenv("CORVANE_SFTP_BENCH");
    if (!asked || std::atoi(asked) <= 0) GTEST_SKIP() << "set CORVANE_SFTP_BENCH=<MiB> to measure";
    if (::access(kSftpServer, X_OK) != 0) GTEST_SKIP() << kSftpServer << " is not installed";
    const std::int64_t mib = std::atoi(asked);
    SftpPeerSession s;
    {
        // Sparse: the server reads zeros from the page cache, so the pipe and the engine are measured.
        const int fd = ::open(s.Remote("big").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, mib * 1024 * 1024), 0);
        ::close(fd);
    }
    s.session.Cache = false;
    ASSERT_TRUE(s.LogIn());
    // The longest the event loop went without running a 1 ms timer: what a window would feel.
    QElapsedTimer tick;
    qint64 longestGap = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, &beat,
                     [&] { longestGap = std::max(longestGap, tick.restart()); });
    beat.start(1);
    tick.start();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(s.Run([&] { s.session.GetFile("big", s.Local("big")); }, 3600 * 1000));
    const double down = static_cast<double>(clock.elapsed()) / 1000.0;
    ASSERT_TRUE(s.lastSettledOk);
    clock.restart();
    ASSERT_TRUE(s.Run([&] { s.session.PutFile(s.Local("big"), "back"); }, 3600 * 1000));
    const double up = static_cast<double>(clock.elapsed()) / 1000.0;
    ASSERT_TRUE(s.lastSettledOk);
    std::printf(
        "SFTP over sftp-server pipe, %lld MiB: download %.1f MiB/s (%.2f s), upload %.1f MiB/s (%.2f s), "
        "longest event loop gap %lld ms\n",
        static_cast<long long>(mib), static_cast<double>(mib) / down, down, static_cast<double>(mib) / up, up,
        static_cast<long long>(longestGap));
}
