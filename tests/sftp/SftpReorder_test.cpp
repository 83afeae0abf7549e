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

class ShufflingPeer final : public TSftpStream {
public:
    explicit ShufflingPeer(std::string file) : file_(std::move(file)) {}

    std::int64_t Write(const char* data, std::size_t size) override {
        received_.append(data, size);
        bool tooLarge = false;
        while (const auto packet = NextPacket(received_, tooLarge)) {
            Answer(packet->body);
            received_.erase(0, packet->consumed);
        }
        if (!held_.empty()) QTimer::singleShot(0, &timer_, [this] { Release(); });
        return static_cast<std::int64_t>(size);
    }
    std::int64_t Read(char* buffer, std::size_t size) override {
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
        if (type == kInit) return Send(PacketWriter(kVersion, 3).Take());
        const std::uint32_t id = in.U32();
        switch (type) {
        case kRealpath:
            return Send(PacketWriter(kName, id).U32(1).Str("/").Str("").Attrs({}).Take());
        case kOpendir:
        case kOpen:
            return Send(PacketWriter(kHandle, id).Str("h").Take());
        case kReaddir:
            return Send(PacketWriter(kStatus, id).U32(kEof).Str("").Str("").Take());
        case kClose:
            return Send(PacketWriter(kStatus, id).U32(kOk).Str("").Str("").Take());
        case kStat: {
            Attributes attrs;
            attrs.flags = kAttrSize | kAttrPermissions;
            attrs.size = file_.size();
            attrs.permissions = 0100644;
            return Send(PacketWriter(kAttrs, id).Attrs(attrs).Take());
        }
        case kRead: {
            in.Str();
            const std::uint64_t offset = in.U64();
            const std::uint32_t length = in.U32();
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
            return Send(PacketWriter(kStatus, id).U32(kOpUnsupported).Str("").Str("").Take());
        }
    }
    void Send(std::string packet) {
        sent_ += packet;
        QTimer::singleShot(0, &timer_, [this] {
            if (OnReadable) OnReadable();
        });
    }
    // Held reads go out last first.
    void Release() {
        std::reverse(held_.begin(), held_.end());
        for (std::string& packet : held_)
            sent_ += packet;
        held_.clear();
        if (OnReadable) OnReadable();
    }

    std::string file_, received_, sent_;
    std::vector<std::string> held_;
    QObject timer_;
};

} // namespace

TEST(SftpReorder, ShortReadsAnsweredOutOfOrderStillGiveTheWholeFile) {
    std::string content(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) >> 3);
    SftpPeerSession s;
    s.session.UseStreamForTests(std::make_unique<ShufflingPeer>(content));
    ASSERT_TRUE(s.Run([&] { s.session.Login(); }));
    ASSERT_TRUE(s.session.LoggedIn);
    ASSERT_TRUE(s.Run([&] { s.session.GetFile("/f", s.Local("f")); }));
    EXPECT_TRUE(s.lastSettledOk);
    QFile got(QString::fromStdString(s.Local("f")));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    const QByteArray bytes = got.readAll();
    EXPECT_EQ(bytes.size(), static_cast<qsizetype>(content.size()));
    EXPECT_TRUE(bytes == QByteArray(content.data(), static_cast<qsizetype>(content.size())));
    EXPECT_EQ(s.session.TransferBytes, content.size());
}
