#pragma once
// TRemoteSession: what the windows and the command line use of a file-transfer session,
// whatever its protocol. The FTP engine (TVesk) and the SFTP engine (TSftpSession)
// implement it; a caller that needs one protocol's own settings (FTP proxies, TLS,
// SSH keys) holds that engine's own type for them.
//
// The contract is the FTP engine's: every operation returns at once and advances on the
// GUI thread's event loop; it reports errors first, then the ready notification
// (ntFtpReady), then its completion notification (ntDirectoryChanged, ntFileReceived,
// ...). EngineEvents turns that stream into Qt signals and one Settled per call, for
// either engine alike. A refused call (busy, not connected) reports ftpAlreadyBusy or
// ftpServerDisconnected as information and settles at once.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/session/FtpCodes.h"
#include "listing/FileInfoList.h"

class QObject;

namespace corvane {

// A size the server did not give.
inline constexpr std::int64_t kSizeUnknown = -1;

enum class TSessionProtocol : std::uint8_t { Ftp, Sftp };

struct ScanResult {
    bool Done = false; // set false at the start of every scan
    std::vector<std::string> Names;
    std::vector<std::string> Kinds; // "Dir" or "File"
    std::vector<std::string> Sizes;
    std::vector<std::string> RemoteFolders;
    std::vector<std::string> LocalFolders;
    // The scanned folder as the server named it once entered; empty when it was not listed.
    std::string EnteredFolder;
    // The server refused the change into (or the listing of) the folder.
    bool Refused = false;
    // The listed entries themselves, in the order of Names (folders, then files).
    TVeskFileInfoList Folders, Files;
};

// The transfer an overwrite question is about (see AskedOverwrite).
struct OverwriteInfo {
    TVeskTransferDirection Direction = TVeskTransferDirection::tdNone;
    std::string RemoteName;
    std::string LocalName;
    std::int64_t RemoteSize = kSizeUnknown; // uploads: the remote file's size; downloads ask before any
};

class TRemoteSession {
public:
    using ErrorSink = std::function<void(FtpError, const std::string&)>;
    using InfoSink = std::function<void(FtpInfo, const std::string&)>;
    using NotifySink = std::function<void(int notification)>;
    // niOverwrite: the answer is "overwrite", "resume", "skip" or "cancel" as the FTP
    // engine takes it; other questions answer with the text asked for.
    using NeedInfoHandler = std::function<void(TVeskInfoNeeded, std::string&)>;

    virtual ~TRemoteSession() = default;

    // This session as a QObject: for QPointer guards and as a parent.
    virtual QObject* Object() = 0;
    virtual TSessionProtocol Protocol() const = 0;

    // --- What the user set. The engine reads them at Login and never rewrites them. ---
    virtual std::string HostName() const = 0;
    virtual void SetHostName(const std::string& host) = 0;
    virtual std::uint16_t HostPort() const = 0;
    virtual void SetHostPort(std::uint16_t port) = 0;
    std::string Username = "anonymous";
    std::string Password{kAnonymousPassword};
    std::string InitialDirectory;
    bool Cache = true;
    int CacheExpire = 7;
    int Retries = 3;
    std::uint16_t RetryInterval = 15;
    // Asked when a transfer meets an existing file (niOverwrite, see AskedOverwrite) and
    // for anything else the session needs from the user.
    NeedInfoHandler OnNeedInfo;

    // --- Public state ---
    std::string CurrentDirectory;
    TVeskFileInfoList Files, Folders;
    bool Busy = false;
    bool Connected = false;
    bool LoggedIn = false;
    bool FromCache = false;
    std::uint64_t TransferBytes = 0;        // of the running or last transfer
    std::uint64_t TransferMilliseconds = 0; // its time on the wire

    virtual FtpError LastError() const = 0;
    // The server's last answer as one line, for messages ("550 No such file").
    virtual const std::string& LastReply() const = 0;
    virtual bool ResumeSupported() const = 0;
    virtual std::int64_t TransferStartOffset() const = 0;
    // The remote size of the running or last transfer, kSizeUnknown when not known.
    virtual std::int64_t AnnouncedSize() const = 0;
    virtual const OverwriteInfo& AskedOverwrite() const = 0;
    // The connection is encrypted (always for SFTP once logged in).
    virtual bool Secure() const = 0;
    // What secures it, for the status bar: "TLSv1.3, TLS_AES_256_GCM_SHA384" or
    // "ssh-ed25519, aes128-gcm@openssh.com"; empty when plain.
    virtual std::string SecurityText() const = 0;
    virtual std::uint16_t NoopInterval() const = 0;
    virtual void SetNoopInterval(std::uint16_t seconds) = 0;

    // --- Event sinks, slots numbered 1..4 per table; -1: the table is full ---
    virtual int AddErrorSink(ErrorSink sink) = 0;
    virtual int AddInfoSink(InfoSink sink) = 0;
    virtual int AddNotifySink(int notification, NotifySink sink) = 0;
    virtual void RemoveErrorSink(int slot) = 0;
    virtual void RemoveInfoSink(int slot) = 0;
    virtual void RemoveNotifySink(int notification, int slot) = 0;

    // --- Operations ---
    virtual void Login() = 0;
    // Ends the session politely; `done` runs once from the event loop afterwards.
    virtual void Quit(int waitMs, std::function<void()> done) = 0;
    // Closes at once.
    virtual void Disconnect() = 0;
    virtual void Abort() = 0;
    virtual void ChangeDirectory(const std::string& dir) = 0;
    virtual void ChangeToParent() = 0;
    virtual void Refresh() = 0;
    virtual void MakeDirectory(const std::string& name) = 0;
    virtual void RemoveDirectory(const std::string& name) = 0;
    virtual void DeleteFile(const std::string& name) = 0;
    virtual void Rename(const std::string& oldName, const std::string& newName) = 0;
    virtual void MoveFiles(const std::vector<std::string>& names, const std::string& targetFolder) = 0;
    // The nine permission bits and set-user-id, set-group-id and sticky (04000, 02000, 01000).
    virtual void ChangeModeNumber(const std::string& name, unsigned mode) = 0;
    // True when the transfer started and ends with its events; false when it ended at
    // once (see TVesk::GetFile).
    virtual bool GetFile(const std::string& remoteName, const std::string& localName) = 0;
    virtual bool PutFile(const std::string& localName, const std::string& remoteName) = 0;
    // Lists `folder` into `result` only: Files, Folders and the views stay as they are;
    // no busy, ready or completion event. Returns result.Done.
    virtual bool ScanDirectoryAside(const std::string& folder, const std::string& localFolder,
                                    const std::string& backFolder, ScanResult& result) = 0;
    // True when the folder was listed and held an entry of that name (copied into `entry`).
    virtual bool GetFileInfo(const std::string& folder, const std::string& name,
                             const std::string& backFolder, VeskFileInfo& entry) = 0;
    // A link the server would not enter is a file from now on, on this connection.
    virtual void TakeLinkAsFile(const std::string& path) = 0;
    virtual bool LinkTakenAsFile(const std::string& path) const = 0;
};

} // namespace corvane
