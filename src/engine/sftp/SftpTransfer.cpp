// Downloads and uploads of one file. STAT first (the size to check against, and the
// overwrite question's facts), then OPEN, then many READ or WRITE requests in flight at
// once, then CLOSE. A download keeps its requested ranges in offset order and writes
// each to the local file as soon as everything before it is written, so replies may come
// in any order and short reads only ask again for the rest. An upload reads the local
// file in large blocks and stops queueing while the stream pushes back. Both end with
// the size check: the local and the remote file must end up the same length. Any reply
// to a transfer that was aborted or failed is dropped by its generation. Where the
// server names its limits (limits@openssh.com), requests are as large as it allows, up to
// kLargestRequest: eight times fewer packets than 32 KiB requests for the same bytes.
// Data that arrives in order goes to the local file straight from the reply.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/sftp/SftpSession.h"
#include "listing/ListText.h"
#include "platform/EventLoop.h"

namespace corvane {

using namespace sftp;

namespace {
// Texts for the size check in FinishTransfer: a local file shorter than the size STAT announced is
// incomplete, a longer one means the server's file grew or its size was wrong.
constexpr std::string_view kTextIncomplete = "The file arrived incomplete";
constexpr std::string_view kTextLonger = "The file is longer than the server announced";
// Texts for a refused resume: on download when the local file is already larger than the remote
// one, on upload when the remote file is larger than the local one.
constexpr std::string_view kTextLocalLarger = "The local file is larger than the file on the server";
constexpr std::string_view kTextRemoteLarger = "The file on the server is larger than the local file";
// An upload reads about this much of the local file at a time (UploadBlock rounds it to whole
// requests); kOutboxLimit makes PumpWrites stop queueing WRITEs while outboxBytes_ has reached it.
constexpr std::size_t kUploadReadBlock = 1024 * 1024;
constexpr std::size_t kOutboxLimit = 1024 * 1024;
// ftpDataTrace progress reports go out at most once per 50 ms, though TransferMilliseconds is
// updated on every NoteProgress call.
constexpr std::uint64_t kProgressEveryMs = 50;
// What OpenSSH's sftp-server allows in one READ or WRITE: 256 KiB packets less room for the header.
constexpr std::uint64_t kLargestRequest = 255 * 1024;
// Bytes kept free within the server's packet limit for a WRITE's own header and fields.
constexpr std::uint64_t kPacketHeadroom = 1024;

// A limit the server names, within what this side sends; 0 (none named) keeps `fallback`.
std::uint32_t RequestLength(std::uint64_t named, std::uint32_t fallback) {
    // Worked numbers: named 0 gives `fallback`; named 65536 gives 65536; named 1048576 is capped
    // to 261120 (255 * 1024). The cap also keeps the cast to 32 bits exact.
    if (named == 0) return fallback;
    return static_cast<std::uint32_t>(std::min(named, kLargestRequest));
}

// Copies and lower-cases byte by byte, so "Resume" or "OVERWRITE" match the comparisons in GetFile
// and PutFile; the cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
} // namespace

bool TSftpSession::BeginTransfer(int operation, const std::string& remoteName, const std::string& localName) {
    // While busy this returns false and changes nothing; past this point the previous transfer's
    // state is gone.
    if (!BusyTest()) return false;
    operation_ = operation;
    transfer_ = {};
    // A fresh generation: replies still on their way for any earlier transfer compare unequal and
    // are dropped.
    transfer_.generation = ++transferGeneration_;
    transfer_.remotePath = Resolve(remoteName);
    transfer_.localName = localName;
    TransferBytes = 0;
    TransferMilliseconds = 0;
    // The error report may run a handler that destroys the session, so `alive` is copied first and
    // Ready only runs if the session still exists.
    if (remoteName.empty() || localName.empty()) {
        auto alive = alive_;
        ReportError(remoteName.empty() ? FtpError::ftpFileNotFound : FtpError::ftpFileOpen,
                    remoteName.empty() ? "No remote file named" : "No local file named");
        if (*alive) Ready();
        return false;
    }
    return true;
}

std::string TSftpSession::AskOverwrite(TVeskTransferDirection direction, std::int64_t remoteSize) {
    // The question's facts are readable in overwrite_ only while OnNeedInfo runs and are cleared
    // right after.
    overwrite_ = {direction, transfer_.remotePath, transfer_.localName, remoteSize};
    std::string answer;
    if (OnNeedInfo) {
        // A handler that throws leaves `answer` empty, which both callers take as "overwrite".
        try {
            OnNeedInfo(TVeskInfoNeeded::niOverwrite, answer);
        } catch (...) {
        }
    }
    overwrite_ = {};
    return Lower(answer);
}

void TSftpSession::SkipTransfer() {
    // Ends the transfer without an error: nothing is reported, the local file is closed and the
    // session is ready for the next command.
    localFile_.Close();
    operation_ = opNone;
    Ready();
}

// --- Download ---

bool TSftpSession::GetFile(const std::string& remoteName, const std::string& localName) {
    if (!BeginTransfer(opGet, remoteName, localName)) return false;
    // Checked before the overwrite question, so the user is never asked about a file that could
    // not be written anyway.
    if (!LocalFile::CanWrite(localName)) {
        auto alive = alive_;
        ReportError(FtpError::ftpFileOpen, "The local file cannot be written: " + DisplayName(localName));
        if (*alive) Ready();
        return false;
    }
    bool resume = false;
    if (LocalFile::Exists(localName)) {
        auto alive = alive_;
        // STAT has not been sent yet, so the question carries no remote size.
        const std::string answer = AskOverwrite(TVeskTransferDirection::tdDownload, kSizeUnknown);
        // The session died while the user was asked: true, because the call itself was accepted,
        // and nothing may touch members now.
        if (!*alive) return true;
        // "resume" continues the local file; "overwrite" or no answer fetches the whole file; any
        // other answer skips the transfer.
        if (answer == "resume") {
            resume = true;
        } else if (!(answer == "overwrite" || answer.empty())) {
            SkipTransfer();
            return true;
        }
    }
    DownloadStat(resume);
    return true;
}

void TSftpSession::DownloadStat(bool resumeAsked) {
    // Captured so the STAT reply is dropped if the transfer was aborted or a new one began while
    // it was on its way.
    const std::uint64_t generation = transfer_.generation;
    Call(
        kStat, [&](PacketWriter& w) { w.Str(transfer_.remotePath); },
        [this, generation, resumeAsked](Reply& reply) {
            if (generation != transfer_.generation) return;
            auto alive = alive_;
            // Any reply but ATTRS, such as a STATUS for a missing file, is reported as the
            // server's own status and ends the transfer.
            if (reply.type != kAttrs) {
                ReportStatus(reply, transfer_.remotePath);
                if (*alive) Ready();
                return;
            }
            const Attributes attrs = reply.body.Attrs();
            if (attrs.IsFolder()) {
                ReportError(FtpError::ftpFileNotFound,
                            "A folder, not a file: " + DisplayName(transfer_.remotePath));
                if (*alive) Ready();
                return;
            }
            // Only a size the server gives becomes announcedSize, the value that PumpReads'
            // read-ahead limit and FinishTransfer's size check compare against.
            if (attrs.HasSize()) {
                transfer_.announcedSize = static_cast<std::int64_t>(attrs.size);
                ReportInfo(FtpInfo::ftpFileSize, std::to_string(attrs.size));
                if (!*alive) return;
            }
            // Resume example with a remote size of 1000: a local 400 bytes starts reading at
            // offset 400; 1000 local bytes means nothing to do; 1200 is refused; 0 local bytes
            // starts a fresh download.
            if (resumeAsked) {
                const std::int64_t localSize = LocalFile::SizeOf(transfer_.localName);
                // Without a remote size the choice cannot be judged: the user is told, startOffset
                // stays 0 and the whole file is fetched over the local one.
                if (!attrs.HasSize()) {
                    ReportInfo(FtpInfo::ftpNotSupportResume, std::string(kTextResumeOverwrite));
                    if (!*alive) return;
                } else if (localSize > transfer_.announcedSize) {
                    // Appending cannot give the server's file, and fetching it whole would
                    // throw away a file that is not what we take it for.
                    ReportError(FtpError::ftpfileOperational, std::string(kTextLocalLarger));
                    if (*alive) Ready();
                    return;
                } else if (localSize == transfer_.announcedSize) {
                    ReportInfo(FtpInfo::ftpNothing, std::string(kTextNothingToDo));
                    if (*alive) SkipTransfer();
                    return;
                } else if (localSize > 0) {
                    transfer_.startOffset = localSize;
                }
            }
            // All checks passed: the remote file is opened for reading, startOffset decides where
            // the reads begin.
            OpenRemote(kOpenRead);
        });
}

void TSftpSession::OpenRemote(std::uint32_t flags) {
    const std::uint64_t generation = transfer_.generation;
    // Once per session, and only when the server offered the extension, the limits are asked for
    // before the first OPEN; the reply handler then calls OpenRemote again, which now sends OPEN.
    if (limitsOffered_ && !limitsAsked_) {
        limitsAsked_ = true;
        Call(
            kExtended, [&](PacketWriter& w) { w.Str("limits@openssh.com"); },
            [this, generation, flags](Reply& reply) {
                // The reply holds three 64-bit values: the packet, read and write limits. Any
                // other reply, or a body too short to parse, keeps the earlier request lengths.
                if (reply.type == kExtendedReply) {
                    const std::uint64_t packet = reply.body.U64();
                    const std::uint64_t read = reply.body.U64();
                    const std::uint64_t write = reply.body.U64();
                    if (reply.body.Ok()) {
                        readLength_ = RequestLength(read, BlockSize);
                        // A WRITE carries its header too, inside the packet limit.
                        std::uint64_t writable = write;
                        // Example: packet 262144 and write 0 give 261120; packet 262144 and write
                        // 300000 give 261120 as well. A packet limit at or below the headroom
                        // leaves the write limit as named.
                        if (packet > kPacketHeadroom)
                            writable = writable == 0 ? packet - kPacketHeadroom
                                                     : std::min(writable, packet - kPacketHeadroom);
                        writeLength_ = RequestLength(writable, BlockSize);
                    }
                }
                // The limits are kept whatever happens, but OPEN is only sent for the transfer
                // that asked.
                if (generation == transfer_.generation) OpenRemote(flags);
            },
            false);
        return;
    }
    Call(
        kOpen, [&](PacketWriter& w) { w.Str(transfer_.remotePath).U32(flags).Attrs({}); },
        [this, generation](Reply& reply) {
            // The transfer ended while OPEN was on its way: a handle that still arrives gets a
            // CLOSE nobody waits for, so the server does not keep it open.
            if (generation != transfer_.generation) {
                // Aborted while it opened: the handle is closed unseen.
                if (reply.type == kHandle) {
                    const std::string handle(reply.body.Str());
                    Call(
                        kClose, [&](PacketWriter& w) { w.Str(handle); }, [](Reply&) {}, false);
                }
                return;
            }
            RemoteOpened(reply);
        });
}

void TSftpSession::RemoteOpened(Reply& reply) {
    // OPEN failed: the server's status is reported and the session returns to ready; nothing was
    // sent with a handle yet.
    if (reply.type != kHandle) {
        auto alive = alive_;
        ReportStatus(reply, transfer_.remotePath);
        if (!*alive) return;
        localFile_.Close();
        return Ready();
    }
    transfer_.handle = std::string(reply.body.Str());
    // Reads or writes begin at startOffset, 0 unless a resume was chosen, and the transfer's time
    // is counted from here.
    transfer_.nextOffset = static_cast<std::uint64_t>(transfer_.startOffset);
    startTick_ = platform::TickMs();
    if (operation_ == opGet) {
        // A resumed download opens the existing local file and seeks to its end point; a fresh one
        // creates the file.
        const bool opened = transfer_.startOffset > 0 ? localFile_.OpenReadWrite(transfer_.localName) &&
                                                            localFile_.Seek(transfer_.startOffset)
                                                      : localFile_.Create(transfer_.localName);
        if (!opened)
            return FailTransfer(FtpError::ftpFileOpen,
                                "The local file cannot be written: " + DisplayName(transfer_.localName));
        return PumpReads();
    }
    // An upload's block buffer holds whole requests; on resume the local file is positioned to
    // match the remote size.
    transfer_.block.resize(UploadBlock());
    if (transfer_.startOffset > 0 && !localFile_.Seek(transfer_.startOffset))
        return FailTransfer(FtpError::ftpFileRead,
                            "The local file cannot be read: " + DisplayName(transfer_.localName));
    PumpWrites();
}

void TSftpSession::PumpReads() {
    TransferState& t = transfer_;
    // Keeps up to RequestsInFlight READs outstanding; each appends a chunk at nextOffset, so the
    // chunks stay sorted by offset.
    while (!t.failed && !t.eof && t.inFlight < RequestsInFlight) {
        // Past the announced size only one request goes, to meet the end (or a file that grew).
        if (t.announcedSize >= 0 && t.nextOffset > static_cast<std::uint64_t>(t.announcedSize) &&
            !t.chunks.empty())
            break;
        const std::uint64_t first = t.nextOffset;
        const std::uint32_t length = readLength_ != 0 ? readLength_ : BlockSize;
        // A chunk starts with its offset and length, no data held and not done.
        t.chunks.push_back({first, length, {}, false});
        t.nextOffset += length;
        ++t.inFlight;
        Call(
            kRead, [&](PacketWriter& w) { w.Str(t.handle).U64(first).U32(length); },
            [this, generation = t.generation, first](Reply& reply) {
                // The reply is matched to its chunk by the offset it read from.
                if (generation == transfer_.generation) ReadAnswered(reply, first);
            },
            false);
    }
}

// `asked`: the offset the answered request read from. A short read leaves the chunk
// open with the rest asked for again.
void TSftpSession::ReadAnswered(Reply& reply, std::uint64_t asked) {
    TransferState& t = transfer_;
    auto alive = alive_;
    const std::uint64_t generation = t.generation;
    // The request is answered whatever its content, so the in-flight count drops first.
    --t.inFlight;
    // The chunk whose offset plus bytes held equals `asked` is the one this request was for;
    // written-out bytes move the offset forward too, so a re-ask for the rest still matches. None
    // found means the chunks were cleared, and the reply is dropped.
    auto chunk = std::find_if(t.chunks.begin(), t.chunks.end(),
                              [&](const Chunk& c) { return !c.done && c.offset + c.data.size() == asked; });
    if (chunk == t.chunks.end()) return;
    if (reply.type == kData) {
        const std::string_view data = reply.body.Str();
        // Bytes still owed on this chunk; a reply longer than that, or a body that did not parse,
        // is a protocol error.
        const std::uint32_t owed = chunk->length - static_cast<std::uint32_t>(chunk->data.size());
        if (!reply.body.Ok() || data.size() > owed)
            return FailTransfer(FtpError::ftpProtocolError, "The server sent more than was asked for");
        // The front chunk with nothing held has all earlier bytes on disk, so the reply goes
        // straight to the file and the chunk just moves its offset forward and shrinks.
        if (chunk == t.chunks.begin() && chunk->data.empty()) {
            // Everything before it is written: no need to hold it.
            if (!WriteLocal(data)) return;
            chunk->offset += data.size();
            chunk->length -= static_cast<std::uint32_t>(data.size());
            NoteProgress();
            // The progress report may end the session or the transfer.
            if (!*alive || t.failed || generation != t.generation) return;
        } else {
            chunk->data.append(data);
        }
        // Short read example: asked 32768 at offset 0, got 20000, so a READ for the remaining
        // 12768 goes from offset 20000 and the chunk stays open.
        if (data.size() < owed && !data.empty()) {
            const std::uint64_t from = asked + data.size();
            const auto rest = static_cast<std::uint32_t>(owed - data.size());
            ++t.inFlight;
            Call(
                kRead, [&](PacketWriter& w) { w.Str(t.handle).U64(from).U32(rest); },
                [this, generation = t.generation, from](Reply& again) {
                    if (generation == transfer_.generation) ReadAnswered(again, from);
                },
                false);
        } else {
            // A full read, or an empty DATA reply, closes the chunk.
            chunk->done = true;
        }
    } else {
        // The status code is read from a copy, so ReportStatus still sees the whole reply.
        PacketReader peek = reply.body;
        // Only STATUS EOF ends the reading normally; any other reply is reported, and FailTransfer
        // gets ftpNone because the report is already made.
        if (reply.type != kStatus || peek.U32() != kEof) {
            ReportStatus(reply, t.remotePath);
            if (*alive) FailTransfer(FtpError::ftpNone, {});
            return;
        }
        chunk->done = true;
        // At the end the chunk keeps only what it holds, and eof stops PumpReads from asking for
        // more.
        chunk->length = static_cast<std::uint32_t>(chunk->data.size());
        t.eof = true;
    }
    WriteOutChunks();
    if (!*alive || t.failed || generation != t.generation) return;
    // Requests past the end are still answered after EOF; CLOSE waits until none are owed and none
    // are in flight.
    if (t.eof) {
        // Ranges past the end were asked for too: they end as the end does.
        const bool owedBefore =
            std::any_of(t.chunks.begin(), t.chunks.end(), [](const Chunk& c) { return !c.done; });
        if (!owedBefore && t.inFlight == 0) return FinishRemote();
        return;
    }
    PumpReads();
}

bool TSftpSession::WriteLocal(std::string_view data) {
    const auto size = static_cast<std::int64_t>(data.size());
    // A short write is taken as a full disk or an unwritable file; TransferBytes counts only bytes
    // that reached the file.
    if (localFile_.Write(data.data(), size) < size) {
        FailTransfer(FtpError::ftpFileWrite, "The local disk is full or the file cannot be written: " +
                                                 DisplayName(transfer_.localName));
        return false;
    }
    TransferBytes += data.size();
    return true;
}

void TSftpSession::WriteOutChunks() {
    TransferState& t = transfer_;
    const std::uint64_t before = TransferBytes;
    // Example: chunks A (done), B (5000 bytes held, still owed) and C (done) in that order: A is
    // written and removed, B's 5000 bytes are written and B stays, C waits until B is done.
    while (!t.chunks.empty()) {
        Chunk& front = t.chunks.front();
        if (!front.data.empty()) {
            if (!WriteLocal(front.data)) return;
            // What is written is no longer held, but the chunk keeps its place in the file.
            front.offset += front.data.size();
            front.length -= static_cast<std::uint32_t>(front.data.size());
            front.data.clear();
        }
        if (!front.done) break;
        t.chunks.pop_front();
    }
    // Only writes that moved bytes produce a progress report.
    if (TransferBytes != before) NoteProgress();
}

void TSftpSession::NoteProgress() {
    const std::uint64_t now = platform::TickMs();
    // TransferMilliseconds is always current; the report itself is rate limited by lastProgress_.
    TransferMilliseconds = now - startTick_;
    if (now - lastProgress_ < kProgressEveryMs) return;
    lastProgress_ = now;
    ReportInfo(FtpInfo::ftpDataTrace);
}

// --- Upload ---

bool TSftpSession::PutFile(const std::string& localName, const std::string& remoteName) {
    if (!BeginTransfer(opPut, remoteName, localName)) return false;
    // The local file's size at opening is the size every later check measures the upload against.
    if (!localFile_.OpenRead(localName)) {
        auto alive = alive_;
        ReportError(FtpError::ftpFileOpen, "The local file cannot be read: " + DisplayName(localName));
        if (*alive) Ready();
        return false;
    }
    transfer_.localSize = localFile_.Size();
    const std::uint64_t generation = transfer_.generation;
    Call(
        kStat, [&](PacketWriter& w) { w.Str(transfer_.remotePath); },
        [this, generation](Reply& reply) {
            if (generation != transfer_.generation) return;
            // Default for a new or replaced file: created if missing, cut to zero length if
            // present.
            std::uint32_t flags = kOpenWrite | kOpenCreate | kOpenTruncate;
            if (reply.type == kAttrs) {
                const Attributes attrs = reply.body.Attrs();
                const auto remoteSize = static_cast<std::int64_t>(attrs.size);
                // Only an existing non-empty file is asked about; a missing file (a STATUS reply),
                // an empty one or a folder goes straight to OPEN.
                if (attrs.HasSize() && remoteSize > 0 && !attrs.IsFolder()) {
                    auto alive = alive_;
                    const std::string answer = AskOverwrite(TVeskTransferDirection::tdUpload, remoteSize);
                    // The question may end the session or the transfer; then nothing here may run
                    // on.
                    if (!*alive || generation != transfer_.generation) return;
                    if (answer == "resume") {
                        // Resume example with 5000 local bytes: a remote 2000 means WRITEs from
                        // offset 2000 into the file opened without create or truncate; a remote
                        // 6000 is refused, a remote 5000 is nothing to do.
                        if (remoteSize > transfer_.localSize) {
                            localFile_.Close();
                            ReportError(FtpError::ftpfileOperational, std::string(kTextRemoteLarger));
                            if (*alive) Ready();
                            return;
                        }
                        if (remoteSize == transfer_.localSize) {
                            ReportInfo(FtpInfo::ftpNothing, std::string(kTextNothingToDo));
                            if (*alive) SkipTransfer();
                            return;
                        }
                        transfer_.startOffset = remoteSize;
                        flags = kOpenWrite;
                    } else if (!(answer == "overwrite" || answer.empty())) {
                        // Any other answer skips the transfer.
                        return SkipTransfer();
                    }
                }
            }
            auto alive = alive_;
            // The size reported is the local one, the number of bytes the finished remote file
            // should have.
            ReportInfo(FtpInfo::ftpFileSize, std::to_string(transfer_.localSize));
            if (*alive && generation == transfer_.generation) OpenRemote(flags);
        });
    return true;
}

void TSftpSession::PumpWrites() {
    TransferState& t = transfer_;
    // Nothing is queued unless an upload has its handle and is neither failed nor closing.
    if (operation_ != opPut || t.handle.empty() || t.failed || t.closing) return;
    const auto end = static_cast<std::uint64_t>(t.localSize);
    // Queueing stops at the in-flight limit, at the end of the file, or while the stream's outbox
    // holds 1 MiB or more; WriteAnswered calls this again as acknowledgements come in.
    while (t.inFlight < RequestsInFlight && t.nextOffset < end && outboxBytes_ < kOutboxLimit) {
        // A block that is new or fully sent is refilled from the local file. Example with
        // 261120-byte requests: 1044480 bytes are read, then sent as four WRITEs of 261120.
        if (t.blockUsed == 0 || t.blockUsed >= t.block.size()) {
            const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(UploadBlock()),
                                                             static_cast<std::int64_t>(end - t.nextOffset));
            const std::int64_t got = localFile_.Read(t.block.data(), want);
            // No bytes, though the size said more remain: the local file shrank or could not be
            // read.
            if (got <= 0)
                return FailTransfer(FtpError::ftpFileRead,
                                    "The local file cannot be read: " + DisplayName(t.localName));
            t.block.resize(static_cast<std::size_t>(got));
            t.blockUsed = 0;
        }
        const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(
            writeLength_ != 0 ? writeLength_ : BlockSize, t.block.size() - t.blockUsed));
        const std::uint64_t offset = t.nextOffset;
        // Each WRITE copies its payload out of the block at blockUsed; the reply handler gets the
        // length so only acknowledged bytes are counted.
        Call(
            kWrite,
            [&](PacketWriter& w) {
                w.Str(t.handle).U64(offset);
                std::memcpy(w.Reserve(length), t.block.data() + t.blockUsed, length);
            },
            [this, generation = t.generation, length](Reply& reply) {
                if (generation == transfer_.generation) WriteAnswered(reply, length);
            },
            false);
        ++t.inFlight;
        t.blockUsed += length;
        t.nextOffset += length;
        if (t.blockUsed >= t.block.size()) {
            t.block.resize(UploadBlock());
            t.blockUsed = 0;
        }
        // Sending may end the transfer or the operation; then the loop must stop.
        if (t.failed || operation_ != opPut) return;
    }
    // Everything sent and every WRITE acknowledged: the remote file is closed.
    if (t.nextOffset >= end && t.inFlight == 0) FinishRemote();
}

// Whole requests per block read from the local file: no short WRITE between blocks.
std::size_t TSftpSession::UploadBlock() const {
    // Example: 261120-byte requests give 1048576 / 261120 = 4, so 1044480 bytes per block; a
    // request larger than 1 MiB still gives one request per block.
    const std::size_t request = writeLength_ != 0 ? writeLength_ : BlockSize;
    return request * std::max<std::size_t>(1, kUploadReadBlock / request);
}

void TSftpSession::WriteAnswered(Reply& reply, std::uint32_t length) {
    TransferState& t = transfer_;
    // An answered WRITE no longer counts as in flight, whatever the answer.
    --t.inFlight;
    auto alive = alive_;
    const std::uint64_t generation = t.generation;
    PacketReader peek = reply.body;
    // Only STATUS OK accepts the WRITE; anything else is reported and ends the transfer.
    if (reply.type != kStatus || peek.U32() != kOk) {
        ReportStatus(reply, t.remotePath);
        if (*alive) FailTransfer(FtpError::ftpNone, {});
        return;
    }
    // TransferBytes on upload counts bytes the server has acknowledged, not bytes queued.
    TransferBytes += length;
    NoteProgress();
    if (*alive && generation == t.generation) PumpWrites();
}

// --- The end ---

// CLOSE is waited for: on upload its answer is the server's last word on the data.
void TSftpSession::FinishRemote() {
    TransferState& t = transfer_;
    // Both PumpWrites and ReadAnswered can reach this; the closing flag sends one CLOSE only and
    // keeps PumpWrites from queueing more.
    if (t.closing) return;
    t.closing = true;
    Call(
        kClose, [&](PacketWriter& w) { w.Str(t.handle); },
        [this, generation = t.generation](Reply& reply) {
            if (generation != transfer_.generation) return;
            // The handle is gone either way, so FailTransfer will not close it again.
            transfer_.handle.clear();
            if (operation_ == opPut) return UploadClosed(reply);
            FinishTransfer();
        },
        false);
}

void TSftpSession::UploadClosed(Reply& reply) {
    PacketReader peek = reply.body;
    // A failed CLOSE is reported as the server's status and the transfer ends without the size
    // check.
    if (reply.type != kStatus || peek.U32() != kOk) {
        auto alive = alive_;
        ReportStatus(reply, transfer_.remotePath);
        if (!*alive) return;
        localFile_.Close();
        return Ready();
    }
    const std::uint64_t generation = transfer_.generation;
    // A STAT after CLOSE checks the remote size against localSize; a mismatch is reported as an
    // error but the transfer still finishes, and a failed STAT skips the check.
    Call(
        kStat, [&](PacketWriter& w) { w.Str(transfer_.remotePath); },
        [this, generation](Reply& stat) {
            if (generation != transfer_.generation) return;
            auto alive = alive_;
            if (stat.type == kAttrs) {
                const Attributes attrs = stat.body.Attrs();
                if (attrs.HasSize() && static_cast<std::int64_t>(attrs.size) != transfer_.localSize)
                    ReportError(FtpError::ftpfileOperational,
                                "The file on the server has " + std::to_string(attrs.size) + " bytes, not " +
                                    std::to_string(transfer_.localSize) + ": " +
                                    DisplayName(transfer_.remotePath));
            }
            if (*alive) FinishTransfer();
        });
}

void TSftpSession::FinishTransfer() {
    // Elapsed time and a last progress report before the size check.
    TransferMilliseconds = platform::TickMs() - startTick_;
    auto alive = alive_;
    ReportInfo(FtpInfo::ftpDataTrace);
    if (!*alive) return;
    if (operation_ == opGet && localFile_.IsOpen()) {
        // The whole local file is measured, resumed bytes included. Example: announced 100000 and
        // 99000 on disk reports the file incomplete; 101000 reports it longer.
        const std::int64_t finalSize = localFile_.Size();
        localFile_.Close();
        if (transfer_.announcedSize >= 0 && finalSize != transfer_.announcedSize)
            ReportError(FtpError::ftpfileOperational,
                        std::string(finalSize < transfer_.announcedSize ? kTextIncomplete : kTextLonger) +
                            ": " + DisplayName(transfer_.remotePath));
        if (!*alive) return;
    }
    // Upload's local file is closed here too.
    localFile_.Close();
    ReportInfo(FtpInfo::ftpTransferDone);
    if (*alive) Ready();
}

// Ends the transfer at once: the remote handle is closed, the local file kept as far
// as it came. `code` ftpNone: the fault was reported already.
void TSftpSession::FailTransfer(FtpError code, const std::string& text) {
    TransferState& t = transfer_;
    // Runs once per transfer; the new generation makes every reply still on its way be dropped.
    if (t.failed) return;
    t.failed = true;
    t.generation = ++transferGeneration_;
    if (code != FtpError::ftpNone) {
        auto alive = alive_;
        ReportError(code, text);
        if (!*alive) return;
    }
    // CLOSE is sent without waiting and only while a stream exists to carry it; the local file
    // keeps what was written.
    if (!t.handle.empty() && stream_)
        Call(
            kClose, [&](PacketWriter& w) { w.Str(t.handle); }, [](Reply&) {}, false);
    t.handle.clear();
    // Chunks and the in-flight count are cleared, so any late ReadAnswered finds no chunk.
    t.chunks.clear();
    t.inFlight = 0;
    TransferMilliseconds = platform::TickMs() - startTick_;
    localFile_.Close();
    Ready();
}

void TSftpSession::CompleteTransfer() {
    // The operation is cleared before the notification, which says by the finished operation
    // whether a file was received or stored.
    const bool download = operation_ == opGet;
    operation_ = opNone;
    Raise(download ? ntFileReceived : ntFileStored);
}

// --- Abort ---

void TSftpSession::Abort() {
    switch (operation_) {
    case opLogin:
        // A login is only abortable before it succeeds: the session ends and, if it still exists,
        // ntAborted is raised.
        if (LoggedIn) return;
        {
            auto alive = alive_;
            EndSession();
            if (!*alive) return;
        }
        Raise(ntAborted);
        break;
    case opGet:
    case opPut:
        // A transfer already failed, or a session that is not busy, has nothing to abort;
        // otherwise FailTransfer ends it with an error report.
        if (transfer_.failed || !Busy) return;
        FailTransfer(FtpError::ftpPermissionDenied,
                     "The transfer was aborted: " + DisplayName(transfer_.remotePath));
        break;
    case opList:
        if (listing_ && !listing_->done) {
            // The listing reads on to its end unseen; the views keep what they show.
            listing_->failed = true;
            ReportError(FtpError::ftpPermissionDenied,
                        "The listing was aborted: " + DisplayName(listing_->path));
        }
        break;
    case opScan:
        // A scan only records the abort; success_ false marks its result as incomplete.
        scanAborted_ = true;
        success_ = false;
        break;
    default:
        break;
    }
}

} // namespace corvane
