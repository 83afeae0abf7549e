#pragma once
// TVesk: the FTP session engine. Its own socket (inherited from TMSocket) is the
// control connection; it owns a data socket and a listening socket for active mode.
//
// Every operation sends its first command and returns; the engine then advances on
// socket events of the GUI thread's event loop. Sending a command installs the step
// that receives its final reply line (a continuation); a step either sends the next
// command or ends the operation with Ready(), whose posted notification raises
// OnFtpReady and then the operation's completion event. Errors are reported first.
//
// The implementation is spread by concern:
//   Ftp.cpp          properties, listener registry, reporting, busy test
//   FtpReply.cpp     sending, control reader, reply framing, ready/session end,
//                    keep-alive, retries, abort
//   FtpLogin.cpp     connection attempt, login and proxy schemes, server kind, OpenURL
//   FtpDirectory.cpp single-command operations, batch rename, scan and entry lookup
//   FtpData.cpp      data connections (PASV/PORT) and listings
//   FtpTransfer.cpp  downloads and uploads
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ftp/FTPSock.h"
#include "engine/ftp/FtpFeatures.h"
#include "engine/ftp/FtpFraming.h"
#include "engine/session/FtpCodes.h"
#include "engine/session/LocalFile.h"
#include "engine/session/RemoteSession.h"
#include "engine/tls/TlsCertificate.h"
#include "listing/FileInfoList.h"
#include "listing/ListParse.h"

class QTimer;

namespace corvane {

class TTlsContext;
class TTrustStore;

class TVesk : public TMSocket, public TRemoteSession {
    Q_OBJECT
public:
    using InfoEvent = std::function<void(TVesk*, FtpInfo, const std::string&)>;
    using ErrorEvent = std::function<void(TVesk*, FtpError, const std::string&)>;
    using NeedInfoEvent = std::function<void(TVesk*, TVeskInfoNeeded, std::string&)>;
    using NotifyEvent = std::function<void(TVesk*)>;
    using FileFoundEvent = std::function<void(TVesk*, const VeskFileInfo&, const std::string&, bool)>;
    using CertificateEvent = std::function<void(TVesk*, const TlsCertificateInfo&, TVeskCertificateAnswer&)>;

    explicit TVesk(QObject* parent = nullptr);
    ~TVesk() override;

    // --- Published properties (Server and Port come from TMSocket; Username, Password,
    // InitialDirectory, Cache, CacheExpire, Retries and RetryInterval from the seam) ---
    std::string Account;
    std::string ProxyServer;
    int ProxyPort = 21;
    TVeskProxyType ProxyType = TVeskProxyType::proxyNone;
    std::string ProxyUsername;
    std::string ProxyPassword;
    bool Passive = false;
    TVeskTransferType TransferMode = TVeskTransferType::BinaryTransfer;
    TVeskServerType ServerType = TVeskServerType::ftpstAutoDetect;
    std::string FileMask;
    bool MultiThreaded = false;
    // How long a transfer whose final reply is in waits for a data connection the server
    // has not opened, or for that reply once the data connection failed.
    int DataWaitMs = 5000;
    // A listing larger than this ends with ftpDataError instead of exhausting memory.
    std::uint64_t MaxListingBytes = 512ULL * 1024 * 1024;
    // Keep the listing's lines as they came (RawListing); off, a large folder costs only
    // its parsed entries.
    bool KeepRawListing = true;
    // Seconds without a byte from the server while a reply or transfer data is owed,
    // after which the session ends with ftpTimeOut; 0 waits for ever.
    int IdleTimeout = 60;
    TVeskListCommand ListCommand = TVeskListCommand::lcAutomatic;
    // Plain, explicit (AUTH TLS) or implicit TLS; with TLS every data connection is
    // encrypted too (PROT P). Proxy schemes run plain only: "if available" goes on plain
    // through a proxy, the other two refuse to start.
    TVeskEncryption Encryption = TVeskEncryption::encNone;
    // Certificates the user chose to always trust; null: none are remembered.
    TTrustStore* TrustStore = nullptr;
    // SHA-256 fingerprints ("AB:01:...", case and colons free) trusted without asking.
    std::vector<std::string> TrustedFingerprints;
    // A PEM file of authorities trusted besides the system's; empty: the system's only.
    std::string AuthorityFile;

    std::uint16_t NoopInterval() const override;
    void SetNoopInterval(std::uint16_t seconds) override;
    bool Asynchronous() const { return asynchronous_; }
    void SetAsynchronous(bool value);
    static std::string Version() { return "Corvane"; }

    // --- Events ---
    InfoEvent OnFtpInfo;
    ErrorEvent OnFtpError;
    // Asked first; the seam's OnNeedInfo only when this is not set.
    NeedInfoEvent OnFtpNeedInfo;
    NotifyEvent OnFtpBusy, OnFtpReady, OnLoggedIn, OnDirectoryChanged, OnDirectoryCreated, OnDirectoryDeleted,
        OnFileDeleted, OnFileReceived, OnFileStored, OnFileRenamed, OnListingDone, OnFtpQuit, OnAborted,
        OnIndexFileReceived, OnResolvedLinks, OnFileTransferred;
    FileFoundEvent OnFileFound; // never raised
    // The server's certificate failed the system's checks and is not trusted: the answer
    // decides, before USER is sent. Without a handler the session ends (caReject). A
    // certificate that changed since it was trusted is never asked about: the session
    // ends with ftpCertificateRejected and a text naming both fingerprints.
    CertificateEvent OnCertificateQuestion;

    // --- Public state (CurrentDirectory, Files, Folders, Busy, ... come from the seam) ---
    std::vector<std::string> BannerLines;

    FtpError LastError() const override { return lastError_; }
    const std::string& LastReply() const override { return lastReply_; }
    // The lines of the last listing as they came (with KeepRawListing), made on request
    // from one block of text.
    std::vector<std::string> RawListing() const;
    bool ResumeSupported() const override { return resumeSupported_; }
    // What the server offered after the login of this connection; empty when it refused FEAT.
    const FtpFeatures& Features() const { return conn_.features; }
    // A link the server would not enter ("/pub/link") is a file from now on, on this
    // connection: every listing of its folder puts it with the files.
    void TakeLinkAsFile(const std::string& path) override;
    bool LinkTakenAsFile(const std::string& path) const override;
    // The size the server reported for the running or last transfer (SIZE or 1xx), -1 unknown.
    std::int64_t AnnouncedSize() const override { return transfer_.announcedSize; }
    // While OnFtpNeedInfo asks niOverwrite: the direction, both names and (uploads) the
    // remote size of the transfer asking. Outside the question Direction is tdNone.
    const OverwriteInfo& AskedOverwrite() const override { return overwrite_; }

    // The control connection runs over TLS (its handshake done and the certificate accepted).
    bool Secure() const override;
    // The server's certificate of this (or the last) TLS session; empty on plain FTP.
    const TlsCertificateInfo& ServerCertificate() const { return secure_.certificate; }
    // The server and port of this (or the last) connection attempt, as the listing cache
    // and the trusted certificates know it: Server and Port, with an unset port made the
    // encryption's default.
    const std::string& AttemptServer() const { return target_.server; }
    std::uint16_t AttemptPort() const { return target_.port; }
    // Where that attempt's control connection went: the server, or the proxy naming it.
    const std::string& AttemptConnectServer() const { return target_.connectServer; }
    std::string TlsProtocol() const; // "TLSv1.3"; empty on plain FTP
    std::string TlsCipher() const;
    std::string SecurityText() const override; // "TLSv1.3, TLS_AES_256_GCM_SHA384"; empty when plain

    // --- The seam: the host and port are TMSocket's Server and Port ---
    QObject* Object() override { return this; }
    TSessionProtocol Protocol() const override { return TSessionProtocol::Ftp; }
    std::string HostName() const override { return Server(); }
    void SetHostName(const std::string& host) override { SetServer(host); }
    std::uint16_t HostPort() const override { return Port; }
    void SetHostPort(std::uint16_t port) override { Port = port; }
    int AddErrorSink(ErrorSink sink) override;
    int AddInfoSink(InfoSink sink) override;
    int AddNotifySink(int notification, NotifySink sink) override;
    void RemoveErrorSink(int slot) override { RemoveErrorListener(slot); }
    void RemoveInfoSink(int slot) override { RemoveListener(slot); }
    void RemoveNotifySink(int notification, int slot) override { RemoveInfoHandler(notification, slot); }

    // --- Listener registry: four slots per table, slots numbered 1..4 ---
    int AddErrorListener(ErrorEvent handler);
    int AddInfoListener(InfoEvent handler);
    int AddInfoHandler(int notification, NotifyEvent handler);
    void RemoveInfoHandler(int notification, int slot);
    void RemoveListener(int slot);
    void RemoveErrorListener(int slot);

    // --- Operations ---
    void Login() override;
    void OpenURL(const std::string& url);
    void ChangeDirectory(const std::string& dir) override;
    void ChangeToParent() override;
    void MakeDirectory(const std::string& name) override;
    void RemoveDirectory(const std::string& name) override;
    void DeleteFile(const std::string& name) override;
    void Rename(const std::string& oldName, const std::string& newName) override;
    void RenameFiles(const std::vector<std::string>& oldNames, const std::vector<std::string>& newNames);
    void MoveFiles(const std::vector<std::string>& names, const std::string& targetFolder) override;
    void ChangeMode(const std::string& name, bool ownerRead, bool ownerWrite, bool ownerExecute,
                    bool groupRead, bool groupWrite, bool groupExecute, bool otherRead, bool otherWrite,
                    bool otherExecute);
    // SITE CHMOD with the whole mode: the nine permission bits and the set-user-id,
    // set-group-id and sticky bits (04000, 02000, 01000); higher bits are ignored.
    void ChangeModeNumber(const std::string& name, unsigned mode) override;
    void Refresh() override;
    // True when the transfer started and ends with its events. False when it ended at
    // once with nothing sent: busy or not connected (the info report only), or an unusable
    // name or local file (its error, then OnFtpReady and the completion event as ever).
    bool GetFile(const std::string& remoteName, const std::string& localName) override;
    bool PutFile(const std::string& localName, const std::string& remoteName) override;
    // Downloads the current folder's index file (binary, no overwrite question) into
    // localName, writes its descriptions into Folders and Files, rewrites the listing
    // cache and raises OnIndexFileReceived instead of OnFileReceived, so nothing that
    // follows the transfer queue hears it. Answers as GetFile.
    bool GetIndexFile(const std::string& remoteName, const std::string& localName);
    void ScanDirectory(const std::string& folder, const std::string& localFolder,
                       const std::string& backFolder, ScanResult& result);
    // ScanDirectory that leaves Files, Folders and the views alone: the entries go only to
    // `result`, and no busy, ready or completion event is raised (errors are reported).
    // Refused (ftpAlreadyBusy, ftpServerDisconnected) while busy or offline. Returns result.Done.
    bool ScanDirectoryAside(const std::string& folder, const std::string& localFolder,
                            const std::string& backFolder, ScanResult& result) override;
    // True when the folder was listed and held an entry of that name (copied into `entry`).
    bool GetFileInfo(const std::string& folder, const std::string& name, const std::string& backFolder,
                     VeskFileInfo& entry) override;
    void Abort() override;
    std::int64_t TransferStartOffset() const override;
    // Closes the control connection at once, without QUIT (TMSocket's Disconnect).
    void Disconnect() override { TMSocket::Disconnect(); }
    // Ends the session politely, for a caller that is done with it: QUIT, and on its
    // reply, after waitMs without one, or when the server hangs up first, the control
    // connection closes as Disconnect closes it (TLS with close_notify). Busy, it closes
    // at once: nothing may be sent out of turn. `done` runs once, from the event loop,
    // after the session end; at once when there was no connection.
    void Quit(int waitMs, std::function<void()> done) override;

    TMSocket& DataSocket() { return *data_; }
    TMSocket& ListenSocket() { return *listener_; }

protected:
    void Resolved() override;

private:
    // The operation running: what its steps and the ready notification complete.
    enum class Operation : std::uint8_t {
        None,
        Login,
        ChangeDir,
        MakeDir,
        RemoveDir,
        Delete,
        Get,
        Put,
        List,
        Rename,
        BatchRename,
        Parent,
        Noop,
        Scan,
    };
    // Where a login for OpenURL stands: its QUIT sent (the session end logs in again),
    // or its new login running (the address's path follows instead of InitialDirectory).
    enum class Relogin : std::uint8_t { None, AfterQuit, LoggingIn };
    using Step = void (TVesk::*)(const std::string& reply);
    // What follows when no command is needed, or a command's success path of its own.
    using Action = void (TVesk::*)();
    struct StepRef {
        Step step = nullptr;
        const char* name = "";
    };

    // Ftp.cpp
    void ReportInfo(FtpInfo code, const std::string& text = {});
    void DispatchInfo(FtpInfo code, const std::string& text);
    void ReportError(FtpError code);
    void ReportErrorText(FtpError code, std::string_view text);
    void FatalError(FtpError code);
    bool BusyTest();
    bool CheckSocketError();
    void Raise(const NotifyEvent& event, int notification);
    std::string NeedInfo(TVeskInfoNeeded need, std::string value = {});
    void WaitWhileBusyIfSynchronous();

    // FtpReply.cpp
    void SendCommand(const std::string& command, StepRef next);
    bool SendRaw(TMSocket& socket, const char* bytes, int length, bool urgent);
    void Install(StepRef next, std::string_view after);
    void ControlRead(TMSocket*);
    void ReplyLine(const FramedReply& reply);
    void NoteActivity(); // a byte moved on the control or data connection
    bool AnswerOwed() const;
    void IdleTick();
    void StartIdleWatch();
    void Ready();
    void OnReadyNotification();
    static Action CompletionOf(Operation operation);
    void OnSessionEndNotification();
    void ControlDisconnected(TMSocket*);
    void ControlTimedOut(TMSocket*);
    void KeepAliveTick();
    void StartKeepAlive();
    void StopKeepAlive();
    void InvalidCommand();
    void StepNoop(const std::string& reply);
    void TransferAbortSequence();
    bool SwallowAborReply(const std::string& line);
    void CutAbortedTransfer();
    void SetType(char letter, StepRef next, Action typeIsSet);
    void CloseDataSockets();

    // FtpLogin.cpp
    void ConnectionAttempt();
    void ControlConnected(TMSocket*);
    void AwaitWelcome();
    void StepWelcome(const std::string& reply);
    void StepHost(const std::string& reply);
    void StepOpen(const std::string& reply);
    void StepProxyUser(const std::string& reply);
    void StepProxyPassword(const std::string& reply);
    void StepSite(const std::string& reply);
    void StepUser(const std::string& reply);
    void StepPassword(const std::string& reply);
    void StepAccount(const std::string& reply);
    void ServerKindProbe();
    void StepSystem(const std::string& reply);
    void ResumeProbe();
    void StepProbeType(const std::string& reply);
    void StepRest(const std::string& reply);
    void StepRestZero(const std::string& reply);
    void FeatureProbe();
    void StepFeatures(const std::string& reply);
    void StepUtf8(const std::string& reply);
    void AskMlstFacts();
    void StepMlstFacts(const std::string& reply);
    void InitialDirectoryChoice();
    void StepInitialDirectory(const std::string& reply);
    void StepLoginDirectory(const std::string& reply);
    void StepQuit(const std::string& reply);
    void StepQuitReply(const std::string& reply);
    void EndQuit();
    void CompleteLogin();
    void LoginCommands(); // USER, or the proxy scheme's first command

    // FtpSecure.cpp
    bool EncryptionRefused(); // a combination that cannot be had: reported, attempt ended
    bool StartControlTls();
    void ControlTlsDone(TMSocket*);
    bool CertificateAccepted(const TlsCertificateInfo& certificate);
    void StepAuth(const std::string& reply);
    void SendProtectionBufferSize();
    void StepPbsz(const std::string& reply);
    void StepProt(const std::string& reply);
    void SecureFailure(FtpError code, std::string text);
    bool StartDataTls(); // false when the data connection could not be secured
    void DataTlsDone(TMSocket*);
    void ResetSecureState();
    void UrlPathStep();
    std::string DirectoryFromPwd(const std::string& reply) const;
    void StepUrlFolder(const std::string& reply);
    void StepUrlFile(const std::string& reply);

    // FtpDirectory.cpp
    void StepDirectory(const std::string& reply);
    void StepWorkingDirectory(const std::string& reply);
    void StepPlain(const std::string& reply);
    void StepRemove(const std::string& reply);
    void StepRenameFrom(const std::string& reply);
    void StepRenameTo(const std::string& reply);
    void StepMode(const std::string& reply);
    void CompleteDirectoryCommand();
    void CompleteRename();
    bool PumpUntilFlag(const bool& flag);
    void ScanListing(const std::string& folder, TVeskFileInfoList& files, TVeskFileInfoList& folders,
                     bool* refused = nullptr);
    void SettleFileLinks(TVeskFileInfoList& files, TVeskFileInfoList& folders) const;
    bool ScanAsideTest();
    void AddScanEntries(ScanResult& scan, const std::string& folder, const std::string& localFolder,
                        const TVeskFileInfoList& folders, const TVeskFileInfoList& files) const;

    // FtpData.cpp
    void StepConnection(const std::string& reply);
    void NewDataConnection();
    void OpenDataConnection();
    void OpenDataConnectionFor(Action start);
    void StepPort(const std::string& reply);
    void StepPassive(const std::string& reply);
    void StepExtendedPassive(const std::string& reply);
    void ConnectData(std::string address, std::uint16_t port);
    void StartListing();
    void StartListingData();
    bool ListsWithMlsd() const;
    bool FallBackToList(const std::string& reply);
    bool RelistForLinkTargets();
    void ListingReader(TMSocket*);
    void ListingLine(std::string_view line);
    void StepList(const std::string& reply);
    void ListingEnd(TMSocket*);
    void EndDataOperation();
    void EndRefused(FtpError code, std::string_view text);
    void TakeParsedListing();
    void TakeParsedListing(TVeskFileInfoList& files, TVeskFileInfoList& folders);
    void SaveListingToCache();
    void DataOpened(TMSocket*);
    void UploadOpened(TMSocket*);
    bool OpenDataCommon();
    bool AcceptFromControlPeer();
    void WireData(void (TVesk::*read)(TMSocket*), void (TVesk::*write)(TMSocket*),
                  void (TVesk::*closed)(TMSocket*), void (TVesk::*opened)(TMSocket*));
    bool SendTransferCommand(const std::string& command,
                             StepRef next); // LIST, MLSD, RETR, STOR; false: not sent
    void TransferCommandAnswered(const std::string& reply);
    void StartDataTlsWhenDue();
    bool DataStepAccepted(const std::string& reply);
    void FailDataSocket(TMSocket& socket);
    void AwaitData();
    void DataWaitExpired(std::uint64_t generation, std::uint64_t readyCount);
    bool EndAfterDataFailure(const std::string& reply);
    void TakeFinalReply(const std::string& reply, void (TVesk::*finish)());
    void ListingLineTooLong();
    void CompleteListing();

    // FtpTransfer.cpp
    void StepGetType(const std::string& reply);
    void OverwriteQuestion();
    void StepSize(const std::string& reply);
    void DownloadWhole();
    void StartDownloadData();
    void StartDownloadResumeData();
    void StepRestDownload(const std::string& reply);
    void DownloadReader(TMSocket*);
    bool DownloadSplices();
    void SpliceDownload();
    void DropPiped(std::int64_t size);
    bool CutsAside();
    void CutDone(std::uint64_t generation);
    void SettleCut();
    bool WritePiped(std::int64_t size);
    void StepRetr(const std::string& reply);
    void TransferFinalReply(const std::string& reply);
    void TransferEnd(TMSocket*);
    void StepPutType(const std::string& reply);
    void UploadSizeQuestion();
    void StepUploadSize(const std::string& reply);
    void StartUploadData();
    void StartUploadResumeData();
    void StepRestUpload(const std::string& reply);
    void UploadSender(TMSocket*);
    void SendUploadBlocks(); // UploadSender's loop
    void ContinueUploadLater();
    bool SendFromFile(std::int64_t left);
    void SendStor();
    void StepStor(const std::string& reply);
    void StepStorFinal(const std::string& reply);
    void SkipTransfer();
    void FinishTransfer();
    bool NameIsSendable(const std::string& name);
    bool BeginTransfer(Operation operation, const std::string& remoteName, const std::string& localName);
    bool StartDownload(const std::string& remoteName, const std::string& localName, bool indexFile);
    void CompleteTransfer();
    void IndexFileCompleted();
    std::string AskOverwrite(TVeskTransferDirection direction, std::int64_t remoteSize);
    void OpenAcceptedLocalFile();
    bool RestartIgnored(std::int64_t bytesFromServer);
    void CloseLocalFile();

    // Per control connection: what this server offers or refused, and the transfer type
    // last sent. Every connection attempt starts from a fresh one.
    struct ConnectionState {
        bool sizeSupported = true;
        bool noopSupported = true;
        bool mlsdRefused = false;        // MLSD refused, or it named no link target: LIST from now on
        std::set<std::string> fileLinks; // see TakeLinkAsFile
        char typeSent = 0;
        bool ipv6 = false;            // the control connection runs over IPv6
        bool extendedPassive = false; // EPSV, not PASV: on IPv6, or once PASV was refused
        FtpFeatures features;
    };

    // One listing (also a scan's), fresh when its data step sends LIST or MLSD. Before that
    // the last listing's stays: a listing refused early hands nothing over.
    struct ListingState {
        // The lines as they came, one after another; rawEnds[k] is where line k ends. One
        // block: a string per line cost three times the text on a large folder.
        std::string rawText;
        std::vector<std::size_t> rawEnds;
        std::string heldBack;         // a line cut by the end of a block
        bool mlsd = false;            // asked for with MLSD
        bool mlsdLinkUnknown = false; // the MLSD listing held a link without its target
        int lineCount = 0;
        std::uint64_t bytes = 0;
        TVeskFileInfoList parsedFiles, parsedFolders;
        bool handedOver = false; // the parsed lists were taken (by Files/Folders or a scan)
        TListParser parser;
    };

    // One download or upload, fresh when it passes the busy test.
    struct TransferState {
        std::string remoteName;
        std::string localName;
        std::int64_t startOffset = 0;
        std::int64_t remoteSize = 0;
        std::int64_t uploadSize = 0;
        std::int64_t announcedSize = kSizeUnknown;
        std::int64_t finalLocalSize = -1;
        bool localOpenPending = false; // a download opens its local file once its first data arrive
        bool restartIgnored = false;   // a resume that came from byte 0: the local file is cut back
        bool storSent = false;
        bool writePending = false; // the data socket was writable before STOR was out
        bool ascii = false;
        bool asciiCrHeld = false;
        bool indexFile = false; // GetIndexFile: descriptions follow, not OnFileReceived
        bool noSplice = false;  // the data go through dataBuffer_ (the file or system refused)
        std::string asciiOut;   // converted bytes not yet written or sent
    };

    // One data connection, fresh when the connection step asks for it.
    struct DataConnectionState {
        bool commandSent = false; // LIST, MLSD, RETR or STOR is out
        bool opened = false;
        bool failed = false;   // it broke before the final reply came
        bool answered = false; // the transfer command had a reply (with TLS: the handshake may start)
    };

    // An abort of a transfer or listing. In progress from IAC IP until the operation's
    // ready notification (or its data connection opening); the two owed replies are those
    // of ABOR and of the interrupted command.
    struct AbortState {
        bool inProgress = false;
        bool aborReplyOwed = false;
        bool transferReplyOwed = false;
    };

    // The TLS of one control connection and its data connections, fresh every attempt.
    struct SecureState {
        std::unique_ptr<TTlsContext> context;
        TVeskEncryption mode = TVeskEncryption::encNone; // what this attempt asks for
        bool controlSecured = false;                     // handshake done and the certificate accepted
        bool dataProtected = false;                      // PROT P accepted: data connections use TLS
        bool asking = false;                             // the certificate question is open
        TlsCertificateInfo certificate;
        Action afterHandshake = nullptr; // what the login does once the control is secure
    };

    // --- State ---
    bool asynchronous_ = true;
    Operation operation_ = Operation::None;
    StepRef handler_;
    bool success_ = true;
    FtpError lastError_ = FtpError::ftpNone;
    std::string pendingErrorText_;
    ReplyFramer framer_;
    bool replyOwed_ = false; // a command (or the greeting) waits for its final reply
    std::uint64_t lastActivity_ = 0;
    std::unique_ptr<QTimer> idleTimer_;
    std::string lastReply_;
    bool reportCompletion_ = true;
    bool batchItem_ = false;
    bool abortedBatch_ = false;
    AbortState abort_;
    std::uint64_t readyCount_ = 0;
    int readyQueued_ = 0;          // ready notifications posted and not yet delivered
    std::uint64_t readyEpoch_ = 0; // notifications of an older epoch are dropped
    std::int64_t retriesLeft_ = 0;
    bool retrying_ = false;
    bool stopRetrying_ = false;
    Relogin relogin_ = Relogin::None;
    std::function<void()> quitDone_; // set while Quit waits for its end
    bool stepDone_ = false;
    bool listingDone_ = false;
    bool scanAborted_ = false;
    bool scanAside_ = false; // ScanDirectoryAside runs
    bool lineDispatch_ = false;
    std::uint64_t attemptGeneration_ = 0;
    ConnectionState conn_;
    SecureState secure_;

    // login
    // Where one connection attempt goes, apart from what the user set (Server, Port,
    // Encryption stay as set; a proxy or a default port only change this). Made fresh by
    // every attempt; read by the login, the TLS and the listing cache.
    struct AttemptTarget {
        std::string server;             // the FTP server the session is with, as named
        std::uint16_t port = 21;        // its port: as set through a proxy, else the one connected to
        std::string connectServer;      // where the control connection goes: the server or the proxy
        std::uint16_t connectPort = 21; // never 0: an unset port is the encryption's default
    };
    AttemptTarget target_;
    bool resumeSupported_ = false;
    std::vector<std::string> replyLines_; // the last reply's lines when it had several
    std::string urlPath_;
    std::string urlFileName_;

    // directory commands
    std::string renameTarget_;
    std::unique_ptr<std::vector<std::string>> batchTargets_;
    std::string removedName_;
    ScanResult scan_;

    // data connection and transfers
    std::unique_ptr<TMSocket> data_;
    std::unique_ptr<TMSocket> listener_;
    Action dataStart_ = nullptr; // sends the transfer command once the data connection is asked for
    LocalFile localFile_;
    TransferState transfer_;
    OverwriteInfo overwrite_;
    std::uint64_t startTick_ = 0;
    bool dataFinished_ = false;
    bool finalReply_ = false;
    bool dataWired_ = false;
    TMSocket::Handler dataOpened_;
    bool acceptPending_ = false;
    DataConnectionState dataConn_;
    std::uint64_t dataGeneration_ = 0;
    ListingState listing_;
    std::vector<char> dataBuffer_;
    SplicePipe dataPipe_;              // empty between events, but for pipeHeld_
    BackgroundCut cut_;                // a replaced local file being cut
    std::int64_t pipeHeld_ = 0;        // bytes waiting in dataPipe_ for the cut to end
    std::uint64_t heldGeneration_ = 0; // the data connection they came from
    std::string controlPeer_;

    // keep-alive and listeners
    std::unique_ptr<QTimer> keepAlive_;
    bool keepAliveEnabled_ = false;
    std::array<ErrorEvent, 4> errorListeners_;
    std::array<InfoEvent, 4> infoListeners_;
    std::array<std::array<NotifyEvent, 4>, kNotificationCount> notifyHandlers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool uploadSending_ = false;        // UploadSender's loop runs
    bool uploadContinuePosted_ = false; // its next slice is queued
};

} // namespace corvane
