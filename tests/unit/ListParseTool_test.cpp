// The listparse tool: one row per input line, the parser state kept across lines.
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// The path is fixed at build time from CORVANE_BINARY_DIR, and each test skips when no executable
// is found there.
QString ToolPath() {
    return QStringLiteral(CORVANE_BINARY_DIR "/tools/listparse");
}

// exitCode stays -1 when the tool did not start or did not finish in time, so such a run fails the
// exit-code checks instead of passing silently.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
};

// All input is written first, then the tool's standard input is closed so the tool sees end of
// input and can finish. Standard output is read only after it exits.
ToolRun RunTool(const QStringList& arguments, const QByteArray& input) {
    QProcess tool;
    tool.start(ToolPath(), arguments);
    ToolRun run;
    // The tool gets 10 s to start and 30 s to finish; on either timeout the run comes back with no
    // output.
    if (!tool.waitForStarted(10000)) return run;
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000)) return run;
    run.exitCode = tool.exitCode();
    run.out = tool.readAllStandardOutput();
    return run;
}

} // namespace

TEST(ListParseTool, PrintsOneRowPerLine) {
    if (!QFileInfo(ToolPath()).isExecutable()) GTEST_SKIP() << "listparse is not built";
    // The first line is a VMS name on its own: it is refused, but it is carried over and completes
    // the second line as LONG_NAME.TXT. The EPLF third line is read under the VMS kind too, and
    // the last line has no line end.
    const ToolRun run = RunTool({QStringLiteral("--type"), QStringLiteral("ftpstVmsUcx")},
                                "LONG_NAME.TXT;1\r\n"
                                "          12  15-JAN-2003 10:30:00  [OWNER]  (RWED,RWED,RE,)\r\n"
                                "+/,\tp\\ub\n"
                                "Total of 1 file.");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "0\t\t0\t\t\t\t\t\t\n"
                       "1\tLONG_NAME.TXT\t0\t12\t1/15/2003 10:30 AM\t\t\t\t\n"
                       "1\tp\\\\ub\t1\t0\t1/1/80 12:00\t\t\t\t\n"
                       "0\t\t0\t\t\t\t\t\t\n");
}

TEST(ListParseTool, ReadsMlsdLines) {
    if (!QFileInfo(ToolPath()).isExecutable()) GTEST_SKIP() << "listparse is not built";
    const QByteArray input = "type=dir;sizd=4096;UNIX.mode=0755;UNIX.owner=u;UNIX.group=g; my pub\r\n"
                             "type=cdir; .\n";
    // With no modify fact the date falls back to 1/1/80 12:00. sizd gives the folder its size,
    // mode 0755 on a dir becomes drwxr-xr-x, and the cdir line gives a refused row.
    const QByteArray rows = "1\tmy pub\t1\t4096\t1/1/80 12:00\tu\tg\tdrwxr-xr-x\t\n"
                            "0\t\t0\t\t\t\t\t\t\n";
    const ToolRun mlsd = RunTool({QStringLiteral("--mlsd")}, input);
    EXPECT_EQ(mlsd.exitCode, 0);
    EXPECT_EQ(mlsd.out, rows);
    // The automatic kind recognises them too.
    const ToolRun automatic = RunTool({}, input);
    EXPECT_EQ(automatic.exitCode, 0);
    EXPECT_EQ(automatic.out, rows);
}

TEST(ListParseTool, RefusesAnUnknownServerType) {
    if (!QFileInfo(ToolPath()).isExecutable()) GTEST_SKIP() << "listparse is not built";
    // An unknown kind name ends the tool with exit code 2, while --help exits with 0 and prints
    // its usage on standard output.
    EXPECT_EQ(RunTool({QStringLiteral("--type"), QStringLiteral("ftpstNoSuchKind")}, "").exitCode, 2);
    const ToolRun help = RunTool({QStringLiteral("--help")}, "");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: listparse"));
}
