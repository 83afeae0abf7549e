// The log pane: lines, prefixes and colours per style, hidden codes, the connected and
// disconnected lines of a real session, and server text that must stay text.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QTextBlock>
#include <QTextDocument>

#include "controls/FtpMsg.h"
#include "controls/MonoFont.h"
#include "gui/FontColumns.h"
#include "gui/GuiSession.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Strings = std::vector<std::string>;

// Collects the pane's text one QTextBlock at a time, so each shown line, and any trailing empty
// block, becomes one string. The tests compare whole vectors, so an extra or a missing block fails
// them.
Strings Lines(const TVeskMessenger& m) {
    Strings lines;
    for (QTextBlock b = m.document()->begin(); b.isValid(); b = b.next())
        lines.push_back(b.text().toStdString());
    return lines;
}

// Reads the foreground colour of the first fragment in the last block, so it checks only the
// format the line starts with.
QColor LastLineColor(const TVeskMessenger& m) {
    const QTextBlock last = m.document()->lastBlock();
    return last.begin().fragment().charFormat().foreground().color();
}

} // namespace

// Crosses each style with each message kind. The classic style pads every prefix to one width so
// that the text starts in the same column, while the Vesk style shows the bare text and differs
// only in colour.
TEST(Messenger, EachStyleGivesEveryKindItsPrefixAndColour) {
    using T = TMessageType;
    using S = TMessengerStyle;
    const QColor blue(0, 0, 255), red(255, 0, 0), green(0, 128, 0), purple(128, 0, 128), black(0, 0, 0);
    const struct {
        S style;
        T type;
        const char* line;
        QColor color;
    } kCases[] = {
        {S::msgClassic, T::msgCommand, "COMMAND:>   text", green},
        {S::msgClassic, T::msgDebug, "DEBUG:>     text", red},
        {S::msgClassic, T::msgError, "ERROR:>     text", red},
        {S::msgClassic, T::msgException, "Exception:> text", red},
        {S::msgClassic, T::msgReply, "            text", black},
        {S::msgClassic, T::msgStatus, "STATUS:>    text", blue},
        {S::msgVesk, T::msgCommand, "text", blue},
        {S::msgVesk, T::msgDebug, "text", red},
        {S::msgVesk, T::msgError, "text", red},
        {S::msgVesk, T::msgException, "text", red},
        {S::msgVesk, T::msgReply, "text", green},
        {S::msgVesk, T::msgStatus, "text", purple},
    };
    // A fresh messenger for each case keeps the lines and callbacks of one case from reaching the
    // next.
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.line) + " " + std::to_string(static_cast<int>(c.type)));
        TVeskMessenger m;
        m.SetStyle(c.style);
        std::vector<std::pair<QString, TMessageType>> told;
        m.OnLineAding = [&](TVeskMessenger*, const QString& line, TMessageType type) {
            told.emplace_back(line, type);
        };
        m.ShowLine(QStringLiteral("text"), c.type);
        m.ShowLine(QStringLiteral("   "), c.type); // blanks only: nothing
        EXPECT_EQ(Lines(m), Strings{c.line});
        EXPECT_EQ(LastLineColor(m), c.color);
        // OnLineAding is expected to fire once for the shown line in the Vesk style and never in
        // the classic style. The blank-only line adds no block and must not fire it either.
        EXPECT_EQ(told.size(), c.style == S::msgClassic ? 0u : 1u);
    }
    TVeskMessenger m;
    m.SetStyle(S::msgClassic);
    // The padded classic prefixes only line up if the messenger's font gives every character the
    // same width.
    EXPECT_TRUE(ColumnsLineUp(m.font())) << QFontInfo(m.font()).family().toStdString();
}

// The classic style's prefixes and a certificate's fingerprint need columns, whatever the
// desktop's fixed font turns out to be.
TEST(Messenger, FixedTextsGetAFontWhoseColumnsLineUp) {
    // Scans every installed family. If none lines up, MonospacedFont has nothing to fall back on,
    // so the test is skipped rather than failed.
    bool installed = false;
    for (const QString& family : QFontDatabase::families()) {
        QFont font;
        font.setFamilies({family});
        // The assignment inside the condition stops the scan at the first family whose columns
        // line up.
        if ((installed = ColumnsLineUp(font))) break;
    }
    if (!installed) GTEST_SKIP() << "no monospaced font is installed";
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Three starting fonts: the desktop's fixed font, its general font and a serif. This tries
    // fonts that may already line up as well as ones that surely do not.
    for (const QFont& preferred :
         {fixed, QFontDatabase::systemFont(QFontDatabase::GeneralFont), QFont(QStringLiteral("serif"), 11)}) {
        const QFont chosen = MonospacedFont(preferred);
        EXPECT_TRUE(ColumnsLineUp(chosen)) << QFontInfo(preferred).family().toStdString() << " gave "
                                           << QFontInfo(chosen).family().toStdString();
        // Whatever family is picked, the preferred font's point size is kept.
        EXPECT_EQ(chosen.pointSizeF(), preferred.pointSizeF());
        if (ColumnsLineUp(preferred)) {
            EXPECT_EQ(chosen, preferred); // the desktop's choice stands
        }
    }
    // With no argument, MonospacedFont starts from the system's fixed font.
    EXPECT_EQ(MonospacedFont(), MonospacedFont(fixed));
}

// In msgVeskTime a command line gets a bracketed stamp in front, yet the callback still receives
// the bare "LIST". The reply is shown unstamped.
TEST(Messenger, TimeStyleStampsAllButReplies) {
    TVeskMessenger m;
    m.SetStyle(TMessengerStyle::msgVeskTime);
    QString told;
    m.OnLineAding = [&](TVeskMessenger*, const QString& line, TMessageType) { told = line; };
    m.ShowLine(QStringLiteral("LIST"), TMessageType::msgCommand);
    EXPECT_EQ(told, QStringLiteral("LIST"));
    m.ShowLine(QStringLiteral("226 Done"), TMessageType::msgReply);
    const Strings lines = Lines(m);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].front(), '[');
    EXPECT_NE(lines[0].find("] LIST"), std::string::npos);
    EXPECT_EQ(lines[1], "226 Done");
}

TEST(Messenger, ServerTextStaysTextWithControlBytesShown) {
    TVeskMessenger m;
    m.SetStyle(TMessengerStyle::msgVesk);
    m.ShowInfo(FtpInfo::ftpTraceIn, "220 <b>hi</b><img src=\"x\"> <a href=\"y\">z</a>\r\n");
    // One ShowInfo call carrying two CRLF-ended replies yields two lines.
    m.ShowInfo(FtpInfo::ftpTraceIn, "230-\x1b[31mred\x07\r\n230 caf\xe9 \xe2\x80\xae!\r\n");
    // A line or paragraph separator in a name would start a line of its own.
    m.ShowInfo(FtpInfo::ftpTraceIn, "550 a\u2028226 Transfer complete\u2029b\u200Fc\r\n");
    EXPECT_EQ(Lines(m),
              (Strings{"220 <b>hi</b><img src=\"x\"> <a href=\"y\">z</a>", "230-\\x1b[31mred\\x07",
                       "230 caf\xef\xbf\xbd \\u202e!", "550 a\\u2028226 Transfer complete\\u2029b\\u200fc"}));
    // No img element in the HTML shows that the text was never parsed as rich text.
    EXPECT_FALSE(m.document()->toHtml().contains(QStringLiteral("<img")));
    // The document caps its block count at kMaxLines, so the oldest lines drop off.
    EXPECT_EQ(m.document()->maximumBlockCount(), TVeskMessenger::kMaxLines);
}

// With no server name, the address stands alone, or a generic phrase is used when both are empty.
// A name equal to the address is shown once. A different name shows both, with "(ip: ...)". Each
// connected line is followed by an empty line.
TEST(Messenger, ConnectedLineNamesServerAndAddress) {
    const struct {
        const char* server;
        const char* address;
        const char* line;
    } kCases[] = {
        {"", "", "Connected to specified server, waiting for welcome message"},
        {"", "10.0.0.1", "Connected to 10.0.0.1, waiting for welcome message"},
        {"10.0.0.1", "10.0.0.1", "Connected to 10.0.0.1, waiting for welcome message"},
        {"ftp.example.org", "10.0.0.1",
         "Connected to ftp.example.org(ip: 10.0.0.1), waiting for welcome message"},
        {"ftp.example.org", "", "Connected to ftp.example.org, waiting for welcome message"},
    };
    for (const auto& c : kCases) {
        TVesk engine;
        engine.SetServer(c.server);
        TVeskMessenger m;
        m.SetStyle(TMessengerStyle::msgVesk);
        m.SetClient(&engine);
        m.ShowInfo(FtpInfo::ftpServerConnected, c.address);
        EXPECT_EQ(Lines(m), (Strings{c.line, ""})) << c.server;
    }
}

TEST(Messenger, BoundToAnEngineShowsTheSessionAndHidesWhatItIsAskedTo) {
    GuiSession s;
    TVeskMessenger m;
    m.SetStyle(TMessengerStyle::msgVesk);
    m.SetClient(&s.p.engine);
    // Incoming trace is hidden, which is why no line may start with the 331 reply further down.
    m.OnMessageShow = [](TVeskMessenger*, FtpInfo code, bool& show) { show = code != FtpInfo::ftpTraceIn; };
    int errorsAsked = 0;
    // The failed CWD is the only error expected to be asked about. The refused ChangeDirectory
    // after the disconnect must not ask again.
    m.OnErrorShow = [&](TVeskMessenger*, FtpError, bool& show) {
        ++errorsAsked;
        show = true;
    };
    ASSERT_TRUE(s.LogIn());
    s.server.replyOnce("CWD", "550 No such directory.");
    ASSERT_TRUE(s.Run([&] { s.p.engine.ChangeDirectory("gone"); }, "DirectoryChanged"));
    s.p.engine.Disconnect();
    ASSERT_TRUE(s.p.WaitForEvent("FtpQuit"));
    s.p.engine.ChangeDirectory("x"); // refused: another disconnect report, no second line

    const Strings lines = Lines(m);
    // The first four blocks: the connected line, its empty line, USER, and PASS with the password
    // masked.
    const Strings head(lines.begin(), lines.begin() + 4);
    EXPECT_EQ(head, (Strings{"Connected to 127.0.0.1, waiting for welcome message", "", "USER user",
                             "PASS (**************)"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Login successful"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Access denied or file not found"), lines.end());
    // Exactly one "Disconnected" line, although the refused call reports the disconnect a second
    // time.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Disconnected"), 1);
    EXPECT_EQ(lines.back(), "Disconnected");
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("331", 0), std::string::npos) << "reply shown";
    EXPECT_EQ(errorsAsked, 1);

    // After unbinding, a whole new login adds no lines.
    m.SetClient(nullptr);
    const auto before = Lines(m).size();
    s.p.ClearRecords();
    ASSERT_TRUE(s.LogIn());
    EXPECT_EQ(Lines(m).size(), before);
}

// What the server offers is news, not a fault: it shows as a status line, not in the
// debug notes' red.
TEST(Messenger, ServerFeaturesShowAsAStatusLine) {
    GuiSession s;
    TVeskMessenger m;
    // The classic style is used so that the STATUS prefix and its colour can be checked.
    m.SetStyle(TMessengerStyle::msgClassic);
    m.SetClient(&s.p.engine);
    // The multi-line FEAT reply is expected to come out as one line, with the features joined by
    // ", ".
    s.server.replyRaw("FEAT", "211-Features:\r\n SIZE\r\n UTF8\r\n211 End\r\n");
    ASSERT_TRUE(s.LogIn());
    const Strings lines = Lines(m);
    const auto features = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Server features: SIZE, UTF8") != std::string::npos;
    });
    ASSERT_NE(features, lines.end());
    EXPECT_EQ(*features, "STATUS:>    Server features: SIZE, UTF8");
    // Lines returns one entry per block, so the index into lines is also the block number.
    const QTextBlock block = m.document()->findBlockByNumber(static_cast<int>(features - lines.begin()));
    EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(),
              TVeskMessenger::LineColor(TMessengerStyle::msgClassic, TMessageType::msgStatus));
}
