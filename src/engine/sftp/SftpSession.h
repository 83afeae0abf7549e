#pragma once
// TSftpSession: the SFTP engine behind the same seam as the FTP engine. It logs in
// through TSshTransport and speaks SFTP version 3 over its channel, with many read and
// write requests in flight during transfers.
//
// Every request carries an id and the continuation that takes its reply, so an
// operation is a chain of small steps like the FTP engine's, and it reports the same
// way: errors first, then the posted ready notification, then the completion event.
// The implementation is spread by concern:
//   SftpSession.cpp   properties, sinks, reporting, the request layer, login, session end
//   SftpCommands.cpp  folder commands, listings, the scan and the entry lookup
//   SftpTransfer.cpp  pipelined downloads and uploads
//   SftpPacket.cpp    packet building and reading
#include <QObject>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/session/LocalFile.h"
#include "engine/session/RemoteSession.h"
#include "engine/sftp/SftpPacket.h"
#include "engine/sftp/SshTypes.h"

class QTimer;

namespace corvane {

class TSftpStream;
class TSshTransport;

class TSftpSession : public QObject, public TRemoteSession {
    Q_OBJECT
public:
    explicit TSftpSession(QObject* parent = nullptr);
    ~TSftpSession() override;

    // --- SSH settings (HostName, HostPort, Username and Password come from the seam;
    // port 0 and an empty user take ~/.ssh/config's or the defaults) ---
    std::string IdentityFile;
    std::string ConfigFile;     // empty: ~/.ssh/config; "none": none
    std::string KnownHostsFile; // empty: ~/.ssh/known_hosts
    std::vector<std::string> TrustedFingerprints;
    bool UseAgent = true;
    int TimeOut = 20;     // seconds for the connection and each login step
    int IdleTimeout = 60; // seconds without an answer to an owed request: ftpTimeOut
    std::function<void(const SshHostKeyInfo&, SshHostKeyAnswer&)> OnHostKeyQuestion;
    std::function<bool(const SshPrompt&, std::string& answer)> OnPrompt;

    std::string HostKeyType() const;
    std::string HostFingerprint() const;
    std::string Cipher() const;

    // Tests: run the SFTP protocol over this stream instead of an SSH connection
    // (a local sftp-server's pipes); Login then skips SSH.
    void UseStreamForTests(std::unique_ptr<TSftpStream> stream);

    // Requests kept in flight by a download (READ) and an upload (WRITE), each of
    // BlockSize bytes, or of what the server names as its limits (up to 255 KiB) where it
    // offers limits@openssh.com.
    int RequestsInFlight = 64;
    std::uint32_t BlockSize = 32 * 1024;

    // TRemoteSession
    QObject* Object() override { return this; }
    TSessionProtocol Protocol() const override { return TSessionProtocol::Sftp; }
    std::string HostName() const override { return host_; }
    void SetHostName(const std::string& host) override { host_ = host; }
    std::uint16_t HostPort() const override { return port_; }
    void SetHostPort(std::uint16_t port) override { port_ = port; }
    FtpError LastError() const override { return lastError_; }
    const std::string& LastReply() const override { return lastReply_; }
    bool ResumeSupported() const override { return true; }
    std::int64_t TransferStartOffset() const override;
    std::int64_t AnnouncedSize() const override { return transfer_.announcedSize; }
    const OverwriteInfo& AskedOverwrite() const override { return overwrite_; }
    bool Secure() const override;
    std::string SecurityText() const override;
    std::uint16_t NoopInterval() const override { return noopInterval_; }
    void SetNoopInterval(std::uint16_t seconds) override { noopInterval_ = seconds; }

    int AddErrorSink(ErrorSink sink) override;
    int AddInfoSink(InfoSink sink) override;
    int AddNotifySink(int notification, NotifySink sink) override;
    void RemoveErrorSink(int slot) override;
    void RemoveInfoSink(int slot) override;
    void RemoveNotifySink(int notification, int slot) override;

    void Login() override;
    void Quit(int waitMs, std::function<void()> done) override;
    void Disconnect() override;
    void Abort() override;
    void ChangeDirectory(const std::string& dir) override;
    void ChangeToParent() override;
    void Refresh() override;
    void MakeDirectory(const std::string& name) override;
    void RemoveDirectory(const std::string& name) override;
    void DeleteFile(const std::string& name) override;
    void Rename(const std::string& oldName, const std::string& newName) override;
    void MoveFiles(const std::vector<std::string>& names, const std::string& targetFolder) override;
    // A whole operation of its own (busy, ready, no completion event), since SFTP
    // answers it like any other request.
    void ChangeModeNumber(const std::string& name, unsigned mode) override;
    bool GetFile(const std::string& remoteName, const std::string& localName) override;
    bool PutFile(const std::string& localName, const std::string& remoteName) override;
    bool ScanDirectoryAside(const std::string& folder, const std::string& localFolder,
                            const std::string& backFolder, ScanResult& result) override;
    bool GetFileInfo(const std::string& folder, const std::string& name, const std::string& backFolder,
                     VeskFileInfo& entry) override;
    void TakeLinkAsFile(const std::string& path) override { fileLinks_.insert(path); }
    bool LinkTakenAsFile(const std::string& path) const override { return fileLinks_.count(path) != 0; }

private:
    enum Op : int {
        opNone,
        opLogin,
        opChangeDir,
        opMakeDir,
        opRemoveDir,
        opDelete,
        opRename,
        opBatchRename,
        opList,
        opGet,
        opPut,
        opMode,
        opScan,
    };
    // A reply: its type and the rest of its body after the request id.
    struct Reply {
        std::uint8_t type = 0;
        sftp::PacketReader body;
    };
    using Continuation = std::function<void(Reply&)>;
    using Action = void (TSftpSession::*)();

    // One folder's entries as READDIR gave them, links still to be resolved.
    struct Listing {
        std::string path;
        std::string handle;
        TVeskFileInfoList files, folders;
        std::vector<VeskFileInfo> links; // settled by STAT and READLINK at the end
        std::vector<bool> linkIsFolder;
        int linksOwed = 0;
        bool done = false;
        bool failed = false;
        std::function<void()> then;
    };

    // One download or upload.
    struct Chunk {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::string data; // a download's bytes held until the chunks before it are written
        bool done = false;
    };
    struct TransferState {
        std::string remotePath;
        std::string localName;
        std::string handle;
        std::int64_t startOffset = 0;
        std::int64_t announcedSize = kSizeUnknown;
        std::int64_t localSize = 0; // uploads: the local file's size
        std::uint64_t nextOffset = 0;
        std::deque<Chunk> chunks; // downloads: requested ranges in offset order
        int inFlight = 0;
        bool eof = false;
        bool failed = false;
        bool closing = false;
        std::uint64_t generation = 0;
        std::vector<char> block; // uploads: the local file read ahead
        std::size_t blockUsed = 0;
    };

    // SftpSession.cpp
    void ReportInfo(FtpInfo code, const std::string& text = {});
    void ReportError(FtpError code, const std::string& text);
    void ReportStatus(Reply& reply, const std::string& path, FtpError fallback = FtpError::ftpAccessDenied);
    void Raise(int notification);
    bool BusyTest();
    void Ready();
    void OnReadyNotification();
    static Action CompletionOf(int operation);
    void Call(sftp::PacketType type, const std::function<void(sftp::PacketWriter&)>& fill, Continuation next,
              bool trace = true);
    std::uint32_t SendRequest(std::string packet, Continuation next);
    void Flush();
    void StreamReadable();
    bool TakePackets();
    void Dispatch(std::string_view body);
    void AttachStream(TSftpStream* stream);
    void StreamOpened();
    void SendInit();
    void LoginDirectory(const std::string& path, bool fallBack);
    void LoginFailed(FtpError code, const std::string& text);
    void ConnectionLost(const std::string& text);
    void EndSession();
    void OnSessionEnd();
    void CompleteLogin();
    void IdleTick();
    std::string Resolve(const std::string& name) const;
    std::string HostText() const;
    std::uint16_t CachePort() const { return port_ == 0 ? 22 : port_; }

    // SftpCommands.cpp
    void DirectoryChosen(Reply& reply, const std::string& asked);
    void SimpleCommand(int operation, sftp::PacketType type, const std::string& path);
    void StatusStep(Reply& reply, const std::string& path);
    void NextBatchRename();
    void RenameRequest(const std::string& from, const std::string& to, Continuation next);
    void ListFolder(const std::string& path, std::function<void()> then);
    void ReadDirectory();
    void ListingRefused(Reply& reply);
    void ListingEntries(Reply& reply);
    void ResolveLinks();
    void LinkSettled();
    void TakeListing(TVeskFileInfoList& files, TVeskFileInfoList& folders);
    void CompleteListing();
    void CompleteDirectoryCommand();
    void CompleteRename();
    bool ScanAsideTest();
    bool ListAside(const std::string& folder, TVeskFileInfoList& files, TVeskFileInfoList& folders,
                   std::string& entered, bool& refused);

    // SftpTransfer.cpp
    bool BeginTransfer(int operation, const std::string& remoteName, const std::string& localName);
    std::string AskOverwrite(TVeskTransferDirection direction, std::int64_t remoteSize);
    void DownloadStat(bool resumeAsked);
    void OpenRemote(std::uint32_t flags);
    void RemoteOpened(Reply& reply);
    void PumpReads();
    void ReadAnswered(Reply& reply, std::uint64_t offset);
    void WriteOutChunks();
    bool WriteLocal(std::string_view data); // false: the transfer failed
    void PumpWrites();
    std::size_t UploadBlock() const;
    void WriteAnswered(Reply& reply, std::uint32_t length);
    void FinishRemote();
    void UploadClosed(Reply& reply);
    void FinishTransfer();
    void FailTransfer(FtpError code, const std::string& text);
    void SkipTransfer();
    void CompleteTransfer();
    void NoteProgress();

    // --- State ---
    std::string host_;
    std::uint16_t port_ = 0;
    std::uint16_t noopInterval_ = 0;
    int operation_ = opNone;
    bool success_ = true;
    FtpError lastError_ = FtpError::ftpNone;
    std::string lastReply_;
    bool reportCompletion_ = true;
    int readyQueued_ = 0;
    std::uint64_t readyEpoch_ = 0;
    std::function<void()> quitDone_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::array<ErrorSink, 4> errorSinks_;
    std::array<InfoSink, 4> infoSinks_;
    std::array<std::array<NotifySink, 4>, kNotificationCount> notifySinks_;

    // the channel
    std::unique_ptr<TSftpStream> testStream_;
    std::unique_ptr<TSshTransport> ssh_;
    TSftpStream* stream_ = nullptr;
    std::deque<std::string> outbox_;
    std::size_t outboxFirstSent_ = 0; // bytes of outbox_.front() already taken
    std::size_t outboxBytes_ = 0;
    std::string inbox_;
    std::vector<char> readBuffer_;
    std::size_t inboxRead_ = 0;
    bool readScheduled_ = false;
    std::uint32_t nextId_ = 1;
    std::unordered_map<std::uint32_t, Continuation> owed_;
    std::uint64_t lastActivity_ = 0;
    std::uint32_t keepAliveId_ = 0; // the keep-alive request owed, 0: none
    std::unique_ptr<QTimer> idleTimer_;
    bool versionSeen_ = false;
    bool posixRename_ = false;
    bool limitsOffered_ = false; // limits@openssh.com, asked once before the first transfer
    bool limitsAsked_ = false;
    std::uint32_t readLength_ = 0, writeLength_ = 0; // 0: BlockSize
    std::set<std::string> fileLinks_;

    // folder commands
    std::vector<std::string> batchFrom_, batchTo_;
    std::size_t batchNext_ = 0;
    std::string removedPath_;
    std::unique_ptr<Listing> listing_;
    bool listingFromLogin_ = false;
    bool scanAborted_ = false;

    // transfers
    TransferState transfer_;
    OverwriteInfo overwrite_;
    LocalFile localFile_;
    std::uint64_t startTick_ = 0;
    std::uint64_t lastProgress_ = 0; // progress reports are spaced out, not one per block
    std::uint64_t transferGeneration_ = 0;
};

} // namespace corvane
