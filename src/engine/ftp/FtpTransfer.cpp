// Downloads and uploads of one file. The chain is TYPE, then (when a target exists)
// the overwrite question and SIZE, then the data connection, REST for a resume, and
// RETR or STOR. A download opens (creates, cuts) its local file only when the first
// data arrive, or when the server calls a transfer that brought none complete (an empty
// file), so one refused or failed before any data leaves it as it was. A resume that
// the server answers from byte 0 is cut back to the local length it started from. The
// reader writes every block to the local file as it arrives; the sender reads blocks
// and sends until the socket would block, then waits for the next write event. ASCII
// mode converts line ends between the wire's CR LF and the local LF. A download whose
// size the server announced must end at exactly that size, or it is reported rather
// than announced as complete. Sizes and offsets are 64-bit throughout.
#include <cerrno>
#include <unistd.h>

#include "engine/ftp/Ftp.h"
#include "engine/ftp/FtpFraming.h"
#include "engine/ftp/FtpText.h"
#include "engine/tls/TlsSession.h"
#include "listing/IndexFile.h"
#include "platform/EventLoop.h"

#include <QMetaObject>
#include <QTimer>
#include <utility>

namespace corvane {

namespace {
constexpr std::string_view kTextIncomplete = "The file arrived incomplete";
constexpr std::string_view kTextLonger = "The file is longer than the server announced";
constexpr std::string_view kTextIgnoredRestart = "The server ignored the restart offset";
constexpr std::string_view kTextLocalLarger = "The local file is larger than the file on the server";
constexpr std::string_view kTextRemoteLarger = "The file on the server is larger than the local file";
constexpr std::string_view kTextServerCannotResume = "The server cannot resume this file";
} // namespace

bool TVesk::NameIsSendable(const std::string& name) {
    if (FitsOneLine(name)) return true;
    ReportErrorText(FtpError::ftpProtocolError, kTextInvalidName);
    Ready();
    return false;
}

// The first data arrived, or a success reply for a file that brought none: now the local
// file is created, cut or resumed.
void TVesk::OpenAcceptedLocalFile() {
    if (!transfer_.localOpenPending || operation_ != Operation::Get || dataConn_.failed) return;
    transfer_.localOpenPending = false;
    const bool opened = transfer_.startOffset > 0 ? localFile_.OpenReadWrite(transfer_.localName) &&
                                                        localFile_.Seek(transfer_.startOffset)
                                                  : localFile_.Create(transfer_.localName);
    if (opened) return;
    localFile_.Close();
    ReportError(FtpError::ftpFileOpen);
}

void TVesk::CloseLocalFile() {
    if (!localFile_.IsOpen()) return;
    if (transfer_.asciiCrHeld) {
        transfer_.asciiCrHeld = false;
        localFile_.Write("\r", 1);
    }
    transfer_.finalLocalSize = localFile_.Size();
    localFile_.Close();
}

void TVesk::SkipTransfer() {
    transfer_.localOpenPending = false;
    CloseLocalFile();
    operation_ = Operation::None;
    Ready();
}

void TVesk::FinishTransfer() {
    if (success_ && !abort_.inProgress) OpenAcceptedLocalFile(); // an empty file brings no data
    CloseLocalFile();
    // The final reply came before the abort closed the data: the file is cut all the same.
    if (abort_.inProgress) {
        ReportErrorText(FtpError::ftpPermissionDenied, kTextAccessDenied);
        Ready();
        return;
    }
    // Sizes in ASCII mode legitimately differ by the line-end conversion.
    if (operation_ == Operation::Get && transfer_.restartIgnored) {
        ReportErrorText(FtpError::ftpfileOperational, kTextIgnoredRestart);
    } else if (operation_ == Operation::Get && !transfer_.ascii && success_ && !abort_.inProgress &&
               transfer_.announcedSize >= 0 && transfer_.finalLocalSize != transfer_.announcedSize) {
        ReportErrorText(FtpError::ftpfileOperational, transfer_.finalLocalSize < transfer_.announcedSize
                                                          ? kTextIncomplete
                                                      : transfer_.startOffset > 0 ? kTextIgnoredRestart
                                                                                  : kTextLonger);
    }
    Ready();
}

// --- Download ---

// The common start of GetFile and PutFile; false when the transfer ended already.
bool TVesk::BeginTransfer(Operation operation, const std::string& remoteName, const std::string& localName) {
    if (!BusyTest()) return false;
    SettleCut();
    operation_ = operation;
    transfer_ = {};
    transfer_.remoteName = remoteName;
    transfer_.localName = localName;
    transfer_.ascii = TransferMode == TVeskTransferType::AsciiTransfer;
    if (remoteName.empty() || localName.empty()) {
        ReportError(remoteName.empty() ? FtpError::ftpFileNotFound : FtpError::ftpFileOpen);
        Ready();
        return false;
    }
    return NameIsSendable(remoteName);
}

bool TVesk::GetFile(const std::string& remoteName, const std::string& localName) {
    return StartDownload(remoteName, localName, false);
}

bool TVesk::GetIndexFile(const std::string& remoteName, const std::string& localName) {
    return StartDownload(remoteName, localName, true);
}

bool TVesk::StartDownload(const std::string& remoteName, const std::string& localName, bool indexFile) {
    if (!BeginTransfer(Operation::Get, remoteName, localName)) return false;
    if (!LocalFile::CanWrite(localName)) {
        ReportError(FtpError::ftpFileOpen);
        Ready();
        return false;
    }
    transfer_.indexFile = indexFile;
    transfer_.ascii = transfer_.ascii && !indexFile; // the reader takes any line ends
    transfer_.localOpenPending = true;
    const char type = transfer_.ascii ? 'A' : 'I';
    dataFinished_ = false;
    finalReply_ = false;
    if (!indexFile && LocalFile::Exists(localName)) {
        SetType(type, {&TVesk::StepGetType, "StepGetType"}, &TVesk::OverwriteQuestion);
    } else {
        dataStart_ = &TVesk::StartDownloadData;
        SetType(type, {&TVesk::StepConnection, "StepConnection"}, &TVesk::OpenDataConnection);
    }
    WaitWhileBusyIfSynchronous();
    return true;
}

void TVesk::CompleteTransfer() {
    if (!reportCompletion_) return;
    if (operation_ == Operation::Get && transfer_.indexFile) return IndexFileCompleted();
    const bool download = operation_ == Operation::Get;
    operation_ = Operation::None;
    if (download)
        Raise(OnFileReceived, ntFileReceived);
    else
        Raise(OnFileStored, ntFileStored);
}

// Descriptions only from a whole file: a failed or cut download leaves them as they are.
void TVesk::IndexFileCompleted() {
    operation_ = Operation::None;
    if (!success_ || !ApplyIndexFile(transfer_.localName, Folders, Files)) return;
    SaveListingToCache();
    Raise(OnIndexFileReceived, ntIndexFileReceived);
}

void TVesk::StepGetType(const std::string&) {
    OverwriteQuestion();
}

// The question names its transfer only while it is asked.
std::string TVesk::AskOverwrite(TVeskTransferDirection direction, std::int64_t remoteSize) {
    overwrite_ = {direction, transfer_.remoteName, transfer_.localName, remoteSize};
    std::string answer = NeedInfo(TVeskInfoNeeded::niOverwrite);
    overwrite_ = {};
    return answer;
}

void TVesk::OverwriteQuestion() {
    const std::string answer = AskOverwrite(TVeskTransferDirection::tdDownload, kSizeUnknown);
    if (answer == "Resume") {
        if (!resumeSupported_) {
            // Not a skip: the partial file stays partial, and the caller must know.
            transfer_.localOpenPending = false;
            ReportErrorText(FtpError::ftpResumeFailed, kTextServerCannotResume);
            Ready();
        } else if (conn_.sizeSupported) {
            SendCommand("SIZE " + transfer_.remoteName, {&TVesk::StepSize, "StepSize"});
        } else {
            DownloadWhole();
        }
    } else if (answer == "Overwrite" || answer.empty()) {
        OpenDataConnectionFor(&TVesk::StartDownloadData);
    } else {
        SkipTransfer();
    }
}

void TVesk::StepSize(const std::string& reply) {
    if (ReplyIs(reply, '2') && ReplyNumber(reply) >= 0) {
        transfer_.remoteSize = ReplyNumber(reply);
        const std::int64_t localSize = LocalFile::SizeOf(transfer_.localName);
        if (localSize > transfer_.remoteSize) {
            // Appending cannot give the server's file, and fetching it whole would
            // throw away a file that is not what we take it for.
            transfer_.localOpenPending = false;
            ReportErrorText(FtpError::ftpfileOperational, kTextLocalLarger);
            Ready();
            return;
        }
        if (localSize > 0) {
            transfer_.announcedSize = transfer_.remoteSize;
            if (transfer_.remoteSize == localSize) {
                ReportInfo(FtpInfo::ftpNothing, std::string(kTextNothingToDo));
                SkipTransfer();
                return;
            }
            // In ASCII mode the local length counts LF line ends that the wire carries
            // as CR LF; the offset is sent as it is, and servers differ on its meaning.
            transfer_.startOffset = localSize;
            OpenDataConnectionFor(&TVesk::StartDownloadResumeData);
            return;
        }
    } else if (reply.rfind("50", 0) == 0) {
        // Without SIZE the remote length is unknown: taking it to equal the local one
        // would call a partial file complete, so the file is fetched whole instead.
        conn_.sizeSupported = false;
    } else if (!ReplyIs(reply, '2')) {
        OpenDataConnectionFor(&TVesk::StartDownloadData);
        return;
    }
    DownloadWhole();
}

// The remote size is unknown or no help for a resume: the file is fetched whole.
void TVesk::DownloadWhole() {
    ReportInfo(FtpInfo::ftpNotSupportResume, std::string(kTextResumeOverwrite));
    OpenDataConnectionFor(&TVesk::StartDownloadData);
}

void TVesk::StartDownloadData() {
    WireData(&TVesk::DownloadReader, nullptr, &TVesk::TransferEnd, &TVesk::DataOpened);
    SendTransferCommand("RETR " + transfer_.remoteName, {&TVesk::StepRetr, "StepRetr"});
}

void TVesk::StartDownloadResumeData() {
    WireData(&TVesk::DownloadReader, nullptr, &TVesk::TransferEnd, &TVesk::DataOpened);
    SendCommand("REST " + std::to_string(transfer_.startOffset),
                {&TVesk::StepRestDownload, "StepRestDownload"});
}

void TVesk::StepRestDownload(const std::string& reply) {
    if (ReplyIs(reply, '3')) {
        SendTransferCommand("RETR " + transfer_.remoteName, {&TVesk::StepRetr, "StepRetr"});
        return;
    }
    EndRefused(FtpError::ftpResumeFailed, "Failed to resume downloading file");
}

// How long one read or write event may move data before the loop gets its turn: a
// time, not a count, since a block's cost varies with the disk and the peer. The event
// comes again while data waits (or room is left).
constexpr std::uint64_t kDataSliceMs = 6;

// A plain binary download from its start moves the data socket -> pipe -> file, the
// bytes never copied through the process; a resume (which must look at the counts
// before it writes), ASCII and TLS take the copying path.
bool TVesk::DownloadSplices() {
    if (transfer_.noSplice || transfer_.ascii || transfer_.startOffset > 0 || secure_.dataProtected ||
        data_->Tls())
        return false;
    if (!dataPipe_.IsOpen() && !dataPipe_.Open()) {
        transfer_.noSplice = true;
        return false;
    }
    return true;
}

// Bytes in the pipe that the file will not get.
void TVesk::DropPiped(std::int64_t size) {
    while (size > 0) {
        const ssize_t n = ::read(dataPipe_.ReadEnd(), dataBuffer_.data(),
                                 static_cast<std::size_t>(std::min<std::int64_t>(size, dataBuffer_.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size -= n;
    }
}

// The file refused a splice (a device, say): the rest goes through the buffer, where a
// full disk is reported as on the copying path. False after an error.
bool TVesk::WritePiped(std::int64_t size) {
    transfer_.noSplice = true;
    while (size > 0) {
        ssize_t n = ::read(dataPipe_.ReadEnd(), dataBuffer_.data(),
                           static_cast<std::size_t>(std::min<std::int64_t>(size, dataBuffer_.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size -= n;
        if (localFile_.Write(dataBuffer_.data(), n) < n) {
            DropPiped(size);
            ReportError(FtpError::ftpFileWrite);
            CloseLocalFile();
            return false;
        }
    }
    return true;
}

// Files at least this large that a download replaces are cut aside.
constexpr std::int64_t kCutAsideBytes = 64 * 1024 * 1024;

// A large file that a download replaces is cut on a thread of its own while the first
// data wait in the pipe and the socket stays unread; Create then finds it empty.
bool TVesk::CutsAside() {
    if (transfer_.startOffset > 0 || LocalFile::SizeOf(transfer_.localName) < kCutAsideBytes) return false;
    const std::uint64_t generation = heldGeneration_ = dataGeneration_;
    cut_.Start(transfer_.localName, [this, generation] {
        QMetaObject::invokeMethod(
            this, [this, generation] { CutDone(generation); }, Qt::QueuedConnection);
    });
    return true;
}

void TVesk::CutDone(std::uint64_t generation) {
    if (pipeHeld_ == 0 || generation != heldGeneration_) return; // settled already
    cut_.Wait();
    const std::int64_t held = std::exchange(pipeHeld_, 0);
    if (generation != dataGeneration_ || operation_ != Operation::Get || !data_->IsConnected() ||
        dataConn_.failed)
        return DropPiped(held);
    OpenAcceptedLocalFile();
    if (!localFile_.IsOpen()) return DropPiped(held);
    TransferBytes += static_cast<std::uint64_t>(held);
    TransferMilliseconds = platform::TickMs() - startTick_;
    ReportInfo(FtpInfo::ftpDataTrace);
    if (!localFile_.IsOpen()) return DropPiped(held);
    const std::int64_t moved = localFile_.WriteFrom(dataPipe_.ReadEnd(), held);
    if (moved < held && !WritePiped(held - moved)) return;
    DownloadReader(data_.get()); // reading again asks for the next read event
}

// A transfer that ended (an abort) while its cut ran leaves nothing to the next one:
// neither bytes in the pipe nor a file still being cut.
void TVesk::SettleCut() {
    if (!cut_.Started()) return;
    cut_.Wait();
    if (pipeHeld_ > 0) DropPiped(std::exchange(pipeHeld_, 0));
}

void TVesk::SpliceDownload() {
    const std::uint64_t until = platform::TickMs() + kDataSliceMs;
    do {
        const int n = data_->ReceiveInto(dataPipe_, dataPipe_.Capacity());
        if (data_->SocketError != 0) {
            FailDataSocket(*data_);
            return;
        }
        if (n <= 0) return;
        NoteActivity();
        if (transfer_.localOpenPending && CutsAside()) {
            pipeHeld_ = n;
            return;
        }
        OpenAcceptedLocalFile();
        if (!localFile_.IsOpen()) return DropPiped(n);
        TransferBytes += static_cast<std::uint64_t>(n);
        TransferMilliseconds = platform::TickMs() - startTick_;
        ReportInfo(FtpInfo::ftpDataTrace);
        // A listener may have aborted the transfer, which closed the file and the data.
        if (!localFile_.IsOpen()) return DropPiped(n);
        const std::int64_t moved = localFile_.WriteFrom(dataPipe_.ReadEnd(), n);
        if (moved < n && !WritePiped(n - moved)) return;
    } while (platform::TickMs() < until && !transfer_.noSplice);
}

void TVesk::DownloadReader(TMSocket*) {
    // Unread, the socket raises no further read event until the cut ends.
    if (pipeHeld_ > 0) return;
    if (DownloadSplices()) return SpliceDownload();
    const std::uint64_t until = platform::TickMs() + kDataSliceMs;
    do {
        const int n = data_->Receive(dataBuffer_.data(), static_cast<int>(dataBuffer_.size()));
        if (data_->SocketError != 0) {
            FailDataSocket(*data_);
            return;
        }
        if (n <= 0) return;
        NoteActivity();
        if (RestartIgnored(static_cast<std::int64_t>(TransferBytes) + n)) continue;
        OpenAcceptedLocalFile();
        if (!localFile_.IsOpen()) return;
        TransferBytes += static_cast<std::uint64_t>(n);
        TransferMilliseconds = platform::TickMs() - startTick_;
        ReportInfo(FtpInfo::ftpDataTrace);
        // A listener may have aborted the transfer, which closed the file and the data.
        if (!localFile_.IsOpen()) return;
        const char* bytes = dataBuffer_.data();
        std::int64_t size = n;
        if (transfer_.ascii) {
            transfer_.asciiOut.clear();
            AsciiToLocal(std::string_view(bytes, static_cast<std::size_t>(n)), transfer_.asciiCrHeld,
                         transfer_.asciiOut);
            bytes = transfer_.asciiOut.data();
            size = static_cast<std::int64_t>(transfer_.asciiOut.size());
        }
        if (localFile_.Write(bytes, size) < size) {
            ReportError(FtpError::ftpFileWrite);
            CloseLocalFile();
            return;
        }
    } while (platform::TickMs() < until);
}

// A resume whose data run past the rest of the remote file came from byte 0 (or from
// anywhere but the offset): what was appended is cut off, and the rest is dropped.
bool TVesk::RestartIgnored(std::int64_t bytesFromServer) {
    if (transfer_.restartIgnored) return true;
    if (transfer_.startOffset <= 0 || transfer_.ascii ||
        bytesFromServer <= transfer_.remoteSize - transfer_.startOffset)
        return false;
    transfer_.restartIgnored = true;
    transfer_.localOpenPending = false;
    if (localFile_.IsOpen()) {
        localFile_.Truncate(transfer_.startOffset);
        CloseLocalFile();
    }
    return true;
}

void TVesk::StepRetr(const std::string& reply) {
    TransferCommandAnswered(reply);
    if (ReplyIs(reply, '1')) {
        const auto open = reply.rfind('(');
        if (open == std::string::npos) return;
        const auto blank = reply.find(' ', open + 1);
        if (blank == std::string::npos) return;
        const std::string size = reply.substr(open + 1, blank - open - 1);
        ReportInfo(FtpInfo::ftpFileSize, size);
        // A resumed transfer checks against SIZE; servers differ on what (N bytes) counts
        // then (some name the whole file after a REST they honour), so only the bytes that
        // arrive tell whether the offset was ignored.
        if (transfer_.startOffset == 0) transfer_.announcedSize = ReplyNumber("000 " + size);
        return;
    }
    TransferFinalReply(reply);
}

void TVesk::TransferFinalReply(const std::string& reply) {
    if (EndAfterDataFailure(reply)) return;
    TakeFinalReply(reply, &TVesk::FinishTransfer);
}

void TVesk::TransferEnd(TMSocket*) {
    TransferMilliseconds = platform::TickMs() - startTick_;
    // Without TLS's close a cut stream looks like a whole one: the announced size tells
    // (see FinishTransfer); without one, the log says what cannot be known.
    if (operation_ == Operation::Get && data_->Tls() && data_->Tls()->State() == TlsState::Truncated &&
        transfer_.announcedSize < 0)
        ReportInfo(FtpInfo::ftpDebug, "The data connection ended without the TLS close; the server "
                                      "announced no size, so the download may be incomplete");
    CloseDataSockets();
    CloseLocalFile();
    ReportInfo(FtpInfo::ftpTransferDone);
    dataFinished_ = true;
    if (finalReply_) FinishTransfer();
}

// --- Upload ---

bool TVesk::PutFile(const std::string& localName, const std::string& remoteName) {
    if (!BeginTransfer(Operation::Put, remoteName, localName)) return false;
    if (!localFile_.OpenRead(localName)) {
        ReportError(FtpError::ftpFileOpen);
        Ready();
        return false;
    }
    SetType(TransferMode == TVeskTransferType::BinaryTransfer ? 'I' : 'A',
            {&TVesk::StepPutType, "StepPutType"}, &TVesk::UploadSizeQuestion);
    WaitWhileBusyIfSynchronous();
    return true;
}

void TVesk::StepPutType(const std::string&) {
    UploadSizeQuestion();
}

void TVesk::UploadSizeQuestion() {
    if (resumeSupported_ && conn_.sizeSupported)
        SendCommand("SIZE " + transfer_.remoteName, {&TVesk::StepUploadSize, "StepUploadSize"});
    else
        OpenDataConnectionFor(&TVesk::StartUploadData);
}

void TVesk::StepUploadSize(const std::string& reply) {
    Action start = &TVesk::StartUploadData;
    if (ReplyIs(reply, '2')) {
        transfer_.remoteSize = std::max<std::int64_t>(ReplyNumber(reply), 0);
        if (transfer_.remoteSize != 0) {
            const std::string answer = AskOverwrite(TVeskTransferDirection::tdUpload, transfer_.remoteSize);
            if (answer == "Resume") {
                if (transfer_.remoteSize > localFile_.Size()) {
                    // Appending cannot give the local file, and replacing the server's
                    // larger file is not what a resume asked for.
                    localFile_.Close();
                    ReportErrorText(FtpError::ftpfileOperational, kTextRemoteLarger);
                    Ready();
                    return;
                }
                if (transfer_.remoteSize == localFile_.Size()) {
                    ReportInfo(FtpInfo::ftpNothing, std::string(kTextNothingToDo));
                    SkipTransfer();
                    return;
                }
                localFile_.Seek(transfer_.remoteSize);
                transfer_.startOffset = transfer_.remoteSize;
                start = &TVesk::StartUploadResumeData;
            } else if (!(answer == "Overwrite" || answer.empty())) {
                SkipTransfer();
                return;
            }
        }
    } else if (reply.rfind("50", 0) == 0) {
        conn_.sizeSupported = false;
    }
    OpenDataConnectionFor(start);
}

// Data may only flow once STOR is on its way: some servers drop a data connection
// that carries bytes before the command that names them (as after REST).
void TVesk::SendStor() {
    if (!SendTransferCommand("STOR " + transfer_.remoteName, {&TVesk::StepStor, "StepStor"})) return;
    transfer_.storSent = true;
    if (transfer_.writePending && data_->IsConnected()) {
        transfer_.writePending = false;
        UploadSender(data_.get());
    }
}

void TVesk::StartUploadData() {
    WireData(nullptr, &TVesk::UploadSender, &TVesk::TransferEnd, &TVesk::UploadOpened);
    SendStor();
}

void TVesk::StartUploadResumeData() {
    WireData(nullptr, &TVesk::UploadSender, &TVesk::TransferEnd, &TVesk::UploadOpened);
    SendCommand("REST " + std::to_string(transfer_.startOffset), {&TVesk::StepRestUpload, "StepRestUpload"});
}

void TVesk::StepRestUpload(const std::string& reply) {
    if (ReplyIs(reply, '3')) {
        SendStor();
        return;
    }
    EndRefused(FtpError::ftpResumeFailed, "Failed to resume uploading file");
}

void TVesk::UploadOpened(TMSocket*) {
    if (!OpenDataCommon()) return;
    transfer_.uploadSize = localFile_.Size();
    startTick_ = platform::TickMs();
    ReportInfo(FtpInfo::ftpFileSize, std::to_string(transfer_.uploadSize));
}

// A write event delivered while a slice runs (the data connection's TLS handshake
// ending, say) must not start a second loop over the block in hand.
void TVesk::UploadSender(TMSocket*) {
    if (uploadSending_) return;
    auto alive = alive_;
    uploadSending_ = true;
    SendUploadBlocks();
    if (*alive) uploadSending_ = false;
}

// The next slice of an upload that ended its last one with room left in the socket: no
// write event would come for it.
void TVesk::ContinueUploadLater() {
    if (uploadContinuePosted_) return;
    uploadContinuePosted_ = true;
    QTimer::singleShot(0, this, [this, generation = dataGeneration_] {
        uploadContinuePosted_ = false;
        if (generation != dataGeneration_ || operation_ != Operation::Put || !data_ || !data_->IsConnected())
            return;
        UploadSender(data_.get());
    });
}

void TVesk::SendUploadBlocks() {
    auto alive = alive_;
    // Not one byte in the clear where the data is to be encrypted: the write event after
    // the handshake comes back here.
    if ((!transfer_.storSent || (secure_.dataProtected && !data_->Tls())) && !abort_.inProgress) {
        transfer_.writePending = true;
        return;
    }
    if (abort_.inProgress) success_ = false;
    const std::uint64_t until = platform::TickMs() + kDataSliceMs;
    while (success_ && localFile_.IsOpen()) {
        if (!data_->IsConnected()) return;
        const std::int64_t position = localFile_.Position();
        if (!transfer_.ascii && !transfer_.noSplice && !data_->Tls()) {
            if (position < 0 || position >= transfer_.uploadSize) break;
            if (!SendFromFile(transfer_.uploadSize - position)) return;
            if (platform::TickMs() < until || transfer_.noSplice) continue;
            TransferMilliseconds = platform::TickMs() - startTick_;
            ReportInfo(FtpInfo::ftpDataTrace);
            if (!*alive) return;
            if (!success_ || !localFile_.IsOpen() || !data_->IsConnected() ||
                localFile_.Position() >= transfer_.uploadSize)
                break;
            ContinueUploadLater();
            return;
        }
        // In ASCII mode a converted block that could not all be sent is finished first.
        std::int64_t size = static_cast<std::int64_t>(transfer_.asciiOut.size());
        if (size == 0) {
            if (position < 0 || position >= transfer_.uploadSize) break;
            const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(dataBuffer_.size()),
                                                             transfer_.uploadSize - position);
            size = localFile_.Read(dataBuffer_.data(), want);
            if (size <= 0) {
                ReportError(FtpError::ftpFileRead);
                CloseLocalFile();
                CloseDataSockets();
                success_ = false;
                return;
            }
            if (transfer_.ascii) {
                LocalToAscii(std::string_view(dataBuffer_.data(), static_cast<std::size_t>(size)),
                             transfer_.asciiOut);
                size = static_cast<std::int64_t>(transfer_.asciiOut.size());
            }
        }
        const char* bytes = transfer_.ascii ? transfer_.asciiOut.data() : dataBuffer_.data();
        std::int64_t sent = 0;
        while (sent < size) {
            data_->ReportWouldBlock = true;
            const int n = data_->Send(bytes + sent, static_cast<int>(size - sent));
            const int error = data_->SocketError;
            data_->ReportWouldBlock = false;
            if (n > 0) {
                NoteActivity();
                sent += n;
                TransferBytes += static_cast<std::uint64_t>(n);
            }
            if (error == EWOULDBLOCK || error == EAGAIN) {
                data_->SocketError = 0;
                if (transfer_.ascii)
                    transfer_.asciiOut.erase(0, static_cast<std::size_t>(sent));
                else
                    localFile_.Seek(position + sent);
                TransferMilliseconds = platform::TickMs() - startTick_;
                ReportInfo(FtpInfo::ftpDataTrace);
                return;
            }
            if (error != 0) {
                if (!abort_.inProgress) FatalError(FtpError::ftpDataError);
                return;
            }
        }
        transfer_.asciiOut.clear();
        if (platform::TickMs() >= until) {
            // The loop gets its turn (an abort, the window); the next slice follows it.
            TransferMilliseconds = platform::TickMs() - startTick_;
            ReportInfo(FtpInfo::ftpDataTrace);
            if (!*alive) return;
            if (success_ && localFile_.IsOpen() && data_->IsConnected() &&
                localFile_.Position() < transfer_.uploadSize) {
                ContinueUploadLater();
                return;
            }
            break;
        }
    }
    ReportInfo(FtpInfo::ftpDataTrace);
    if (!*alive) return;
    TransferMilliseconds = platform::TickMs() - startTick_;
    if (success_ && localFile_.IsOpen() &&
        (localFile_.Position() < transfer_.uploadSize || !transfer_.asciiOut.empty()))
        return;
    data_->Disconnect();
}

// A plain binary upload: the kernel sends from the file, no copy through the process.
// False when the slice ends here (the socket is full, or an error was reported).
bool TVesk::SendFromFile(std::int64_t left) {
    constexpr std::int64_t kMostPerCall = 8 * 1024 * 1024;
    data_->ReportWouldBlock = true;
    const int n = data_->SendFrom(localFile_, static_cast<int>(std::min(left, kMostPerCall)));
    const int error = data_->SocketError;
    data_->ReportWouldBlock = false;
    if (n > 0) {
        NoteActivity();
        TransferBytes += static_cast<std::uint64_t>(n);
        return true;
    }
    if (error == EWOULDBLOCK || error == EAGAIN) {
        data_->SocketError = 0;
        TransferMilliseconds = platform::TickMs() - startTick_;
        ReportInfo(FtpInfo::ftpDataTrace);
        return false;
    }
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        // A file the kernel cannot send from: the copying path takes over.
        data_->SocketError = 0;
        transfer_.noSplice = true;
        return true;
    }
    if (error == 0 || error == EIO) {
        // The file ended before its size, or could not be read.
        data_->SocketError = 0;
        ReportError(FtpError::ftpFileRead);
        CloseLocalFile();
        CloseDataSockets();
        success_ = false;
        return false;
    }
    if (!abort_.inProgress) FatalError(FtpError::ftpDataError);
    return false;
}

void TVesk::StepStor(const std::string& reply) {
    TransferCommandAnswered(reply);
    if (ReplyIs(reply, '1')) {
        Install({&TVesk::StepStorFinal, "StepStorFinal"}, "the preliminary reply to STOR");
        return;
    }
    TransferFinalReply(reply);
}

void TVesk::StepStorFinal(const std::string& reply) {
    if (EndAfterDataFailure(reply)) return;
    if (!ReplyIs(reply, '2') || abort_.inProgress)
        ReportErrorText(FtpError::ftpPermissionDenied,
                        abort_.inProgress ? kTextAccessDenied : TransferFailureText(reply));
    CloseDataSockets();
    CloseLocalFile();
    Ready();
}

} // namespace corvane
