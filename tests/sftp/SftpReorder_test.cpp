// What sftp-server never does but other servers may: answer reads out of order and
// with fewer bytes than asked. An in-process peer serves one file that way.
#include <gtest/gtest.h>

#include <QFile>
#include <QTimer>

#include <algorithm>

#include "SftpPeer.h"
#include "engine/sftp/SftpPacket.h"

using namespace corvane;
using namespace corvane::sftp;
using namespace corvane::test;

namespace {

// Answers the session in process. Write parses each complete request and replies at once into
// sent_, except READ replies, which are held. The held replies are released together, in reverse
// order, on a later event-loop turn. Read hands out sent_, and OnReadable is called from timers,
// so the session is never re-entered from inside its own Write.
class ShufflingPeer final : public TSftpStream {
public:
    // `readLimit`: announced as limits@openssh.com's read and write lengths; 0: no limits offered.
    explicit ShufflingPeer(std::string file, std::uint64_t readLimit = 0)
        : file_(std::move(file)), readLimit_(readLimit) {}
    // The largest length any READ asked for, recorded before the reply is cut short.
    std::uint32_t largestRead() const { return largestRead_; }

    std::int64_t Write(const char* data, std::size_t size) override {
        received_.append(data, size);
        bool tooLarge = false;
        // A request may be split over several writes. received_ keeps the unparsed tail until the
        // whole packet has arrived.
        while (const auto packet = NextPacket(received_, tooLarge)) {
            Answer(packet->body);
            received_.erase(0, packet->consumed);
        }
        // Every READ answered in this Write is released together, so replies to reads sent as one
        // batch come back reversed.
        if (!held_.empty()) QTimer::singleShot(0, &timer_, [this] { Release(); });
        // All bytes are always taken, so the session never meets a short write here.
        return static_cast<std::int64_t>(size);
    }
    std::int64_t Read(char* buffer, std::size_t size) override {
        // Returns 0 when nothing is waiting, just as PipeStream does when the socket would block.
        const std::size_t n = std::min(size, sent_.size());
        std::copy_n(sent_.data(), n, buffer);
        sent_.erase(0, n);
        return static_cast<std::int64_t>(n);
    }
    void Close() override {}

private:
    void Answer(std::string_view body) {
        PacketReader in(body);
        const std::uint8_t type = in.U8();
        // INIT is answered with version 3. The limits extension is announced only when a limit was
        // given, so with 0 the session is offered no extensions.
        if (type == kInit) {
            PacketWriter version(kVersion, 3);
            if (readLimit_ != 0) version.Str("limits@openssh.com").Str("1");
            return Send(version.Take());
        }
        // Every other request carries its id after the type byte.
        const std::uint32_t id = in.U32();
        switch (type) {
        case kRealpath:
            // Any path resolves to "/", given as one name with an empty long name and empty
            // attributes.
            return Send(PacketWriter(kName, id).U32(1).Str("/").Str("").Attrs({}).Take());
        case kOpendir:
        case kOpen:
            // Every open gets the same handle. The peer never looks at handles afterwards.
            return Send(PacketWriter(kHandle, id).Str("h").Take());
        case kReaddir:
            // The folder is always empty: the first READDIR ends the listing.
            return Send(PacketWriter(kStatus, id).U32(kEof).Str("").Str("").Take());
        case kClose:
            return Send(PacketWriter(kStatus, id).U32(kOk).Str("").Str("").Take());
        case kStat: {
            // The size and a regular-file mode are all the session gets before a download.
            Attributes attrs;
            attrs.flags = kAttrSize | kAttrPermissions;
            attrs.size = file_.size();
            attrs.permissions = 0100644;
            return Send(PacketWriter(kAttrs, id).Attrs(attrs).Take());
        }
        case kExtended:
            // Other extended requests fall through to the unsupported status below.
            if (in.Str() != "limits@openssh.com") break;
            // readLimit_ goes in as the second and third values, the read and write lengths named
            // in the constructor's comment.
            return Send(PacketWriter(kExtendedReply, id)
                            .U64(256 * 1024)
                            .U64(readLimit_)
                            .U64(readLimit_)
                            .U64(0)
                            .Take());
        case kRead: {
            // The handle is read and ignored.
            in.Str();
            const std::uint64_t offset = in.U64();
            const std::uint32_t length = in.U32();
            largestRead_ = std::max(largestRead_, length);
            // EOF is held like data, so it too can overtake earlier replies.
            if (offset >= file_.size()) {
                held_.push_back(PacketWriter(kStatus, id).U32(kEof).Str("").Str("").Take());
                return;
            }
            // Never more than an odd 10007 bytes: most reads come back short.
            const std::size_t n = std::min<std::size_t>({length, 10007, file_.size() - offset});
            held_.push_back(PacketWriter(kData, id).Str(std::string_view(file_).substr(offset, n)).Take());
            return;
        }
        default:
            break;
        }
        Send(PacketWriter(kStatus, id).U32(kOpUnsupported).Str("").Str("").Take());
    }
    void Send(std::string packet) {
        sent_ += packet;
        QTimer::singleShot(0, &timer_, [this] {
            if (OnReadable) OnReadable();
        });
    }
    // Held reads go out last first.
    void Release() {
        // The read asked for last is answered first.
        std::reverse(held_.begin(), held_.end());
        for (std::string& packet : held_)
            sent_ += packet;
        held_.clear();
        // One wake-up covers every released reply.
        if (OnReadable) OnReadable();
    }

    std::string file_, received_, sent_;
    std::uint64_t readLimit_ = 0;
    std::uint32_t largestRead_ = 0;
    std::vector<std::string> held_;
    // Serves only as the context of the zero timers, so timers still pending die with the peer.
    QObject timer_;
};

} // namespace

// 3 MiB plus 5 bytes, so the file ends partway through a read. The bytes vary with position, so a
// block written at the wrong offset shows in the comparison.
std::string Content() {
    std::string content(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) >> 3);
    return content;
}

TEST(SftpReorder, ShortReadsAnsweredOutOfOrderStillGiveTheWholeFile) {
    const std::string content = Content();
    SftpPeerSession s;
    // The peer goes straight to the session. LogIn is not used here because it would start a
    // PipeStream.
    s.session.UseStreamForTests(std::make_unique<ShufflingPeer>(content));
    ASSERT_TRUE(s.Run([&] { s.session.Login(); }));
    ASSERT_TRUE(s.session.LoggedIn);
    // Every path is served the same file, so "/f" stands for any name.
    ASSERT_TRUE(s.Run([&] { s.session.GetFile("/f", s.Local("f")); }));
    EXPECT_TRUE(s.lastSettledOk);
    QFile got(QString::fromStdString(s.Local("f")));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    const QByteArray bytes = got.readAll();
    EXPECT_EQ(bytes.size(), static_cast<qsizetype>(content.size()));
    EXPECT_TRUE(bytes == QByteArray(content.data(), static_cast<qsizetype>(content.size())));
    // Must equal the file size exactly, so bytes received twice or lost would show here.
    EXPECT_EQ(s.session.TransferBytes, content.size());
}

// READ asks for what the server's limits allow, never more, and at most 255 KiB.
TEST(SftpReorder, ReadsFollowTheLimitsTheServerNames) {
    const struct {
        std::uint64_t named;
        std::uint32_t asked;
    } kCases[] = {{50000, 50000}, {20000, 20000}, {8 * 1024 * 1024, 255 * 1024}};
    const std::string content = Content();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.named);
        SftpPeerSession s;
        // A fresh session and peer for each case, since the session logs in once per peer.
        auto peer = std::make_unique<ShufflingPeer>(content, c.named);
        const ShufflingPeer* seen = peer.get();
        s.session.UseStreamForTests(std::move(peer));
        ASSERT_TRUE(s.Run([&] { s.session.Login(); }));
        ASSERT_TRUE(s.Run([&] { s.session.GetFile("/f", s.Local("f")); }));
        EXPECT_TRUE(s.lastSettledOk);
        EXPECT_EQ(seen->largestRead(), c.asked);
        QFile got(QString::fromStdString(s.Local("f")));
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        EXPECT_TRUE(got.readAll() == QByteArray(content.data(), static_cast<qsizetype>(content.size())));
    }
}
