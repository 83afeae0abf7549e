#pragma once
// Codes, questions and texts the engine reports. Ordinals are fixed.
#include <array>
#include <cstdint>
#include <string_view>

#include "listing/ServerType.h"

namespace corvane {

enum class FtpInfo : std::uint8_t {
    ftpServerConnected,
    ftpServerDisconnected,
    ftpResolvingAddress,
    ftpTraceIn,
    ftpTraceOut,
    ftpAlreadyBusy,
    ftpSupportResume,
    ftpDebug,
    ftpDataTrace,
    ftpReady,
    ftpTransferDone,
    ftpDirectoryRefresh,
    ftpLoggedIn,
    ftpFileSize,
    ftpStartListing,
    ftpListingParsed,
    ftpBannerAvailable,
    ftpNotSupportResume,
    ftpRetrying,
    ftpAddressResolved,
    ftpNothing,
    ftpRetryFinished,
    ftpSearchStopped,
    ftpTransferPutStart,
    ftpTransferPutFinish,
    ftpTransferResume,
    ftpTransferGetStart,
    ftpTransferGetFinish,
    // The control connection is encrypted; the text names protocol and cipher.
    ftpTlsEstablished,
    // A note for the user, not a fault: what the server offers, a choice the engine
    // made. ftpDebug is kept for what helps a developer.
    ftpStatus,
};

enum class FtpError : std::uint8_t {
    ftpNone,
    ftpfileOperational,
    ftpNetworkDown,
    ftpInvalidAddress,
    ftpInternalError,
    ftpGeneralWinsockError,
    ftpConnAborted,
    ftpConnReset,
    ftpConnectTimeOut,
    ftpOutofSockets,
    ftpNetworkUnreachable,
    ftpAddressNotAvailable,
    ftpConnectionRefused,
    ftpProtocolError,
    ftpCanceled,
    ftpUnknown,
    ftpAddressResolutionError,
    ftpPrematureDisconnect,
    ftpHostUnreachable,
    ftpNoServer,
    ftpNoProxyServer,
    ftpFileOpen,
    ftpFileWrite,
    ftpFileRead,
    ftpFileNotFound,
    ftpTimeOut,
    ftpServerDown,
    ftpAccessDenied,
    ftpDataError,
    ftpResumeFailed,
    ftpPermissionDenied,
    ftpBadURL,
    ftpTransferType,
    ftpTransferPort,
    ftpTransferFatalPort,
    ftpTransferGet,
    ftpTransferPut,
    ftpTransferFatalError,
    ftpTransferResumeFailed,
    // TLS could not be had: AUTH refused while required, a failed handshake, a data
    // connection that did not resume the control connection's session.
    ftpTlsFailed,
    // The server's certificate was refused by the user, is not trusted, or changed since
    // it was trusted. No login was sent.
    ftpCertificateRejected,
};
static_assert(static_cast<int>(FtpError::ftpBadURL) == 31);
static_assert(static_cast<int>(FtpError::ftpTransferResumeFailed) == 38);
static_assert(static_cast<int>(FtpInfo::ftpTransferGetFinish) == 27);

inline constexpr std::array<std::string_view, 41> kFtpErrorNames = {
    "ftpNone",
    "ftpfileOperational",
    "ftpNetworkDown",
    "ftpInvalidAddress",
    "ftpInternalError",
    "ftpGeneralWinsockError",
    "ftpConnAborted",
    "ftpConnReset",
    "ftpConnectTimeOut",
    "ftpOutofSockets",
    "ftpNetworkUnreachable",
    "ftpAddressNotAvailable",
    "ftpConnectionRefused",
    "ftpProtocolError",
    "ftpCanceled",
    "ftpUnknown",
    "ftpAddressResolutionError",
    "ftpPrematureDisconnect",
    "ftpHostUnreachable",
    "ftpNoServer",
    "ftpNoProxyServer",
    "ftpFileOpen",
    "ftpFileWrite",
    "ftpFileRead",
    "ftpFileNotFound",
    "ftpTimeOut",
    "ftpServerDown",
    "ftpAccessDenied",
    "ftpDataError",
    "ftpResumeFailed",
    "ftpPermissionDenied",
    "ftpBadURL",
    "ftpTransferType",
    "ftpTransferPort",
    "ftpTransferFatalPort",
    "ftpTransferGet",
    "ftpTransferPut",
    "ftpTransferFatalError",
    "ftpTransferResumeFailed",
    "ftpTlsFailed",
    "ftpCertificateRejected",
};
static_assert(kFtpErrorNames.size() == static_cast<std::size_t>(FtpError::ftpCertificateRejected) + 1);
inline std::string_view FtpErrorName(FtpError e) {
    return kFtpErrorNames[static_cast<std::size_t>(e)];
}

enum class TVeskInfoNeeded : std::uint8_t { niAccount, niHost, niLocalFile, niOverwrite, niPassword, niUser };
enum class TVeskTransferType : std::uint8_t { AsciiTransfer, BinaryTransfer };
// Which way a transfer goes (GetFile: download, PutFile: upload).
enum class TVeskTransferDirection : std::uint8_t { tdNone, tdDownload, tdUpload };
enum class TVeskProxyType : std::uint8_t {
    proxyNone,
    proxyHost,
    proxyHostUser,
    proxyOpen,
    proxySite,
    proxyUserSite
};

// Whether and how the session is encrypted.
enum class TVeskEncryption : std::uint8_t {
    encNone,                // plain FTP
    encExplicitIfAvailable, // AUTH TLS; plain when the server refuses it
    encExplicit,            // AUTH TLS or no session (nothing else is sent)
    encImplicit,            // TLS from the first byte (port 990)
};
inline constexpr std::uint16_t kImplicitTlsPort = 990;

// What the user answered about a certificate that is neither verified nor trusted.
enum class TVeskCertificateAnswer : std::uint8_t {
    caReject,      // end the session; nothing was sent
    caAcceptOnce,  // this session only
    caAlwaysTrust, // stored in the trust store: the next session asks nothing
};

inline constexpr std::array<std::string_view, 6> kProxyTypeNames = {
    "proxyNone", "proxyHost", "proxyHostUser", "proxyOpen", "proxySite", "proxyUserSite"};

// Completion notification numbers (the first argument of AddInfoHandler).
enum Notification : int {
    ntDirectoryChanged = 1,
    ntDirectoryCreated,
    ntDirectoryDeleted,
    ntFileDeleted,
    ntFileReceived,
    ntFileRenamed,
    ntFileStored,
    ntFtpQuit,
    ntFtpReady,
    ntListingDone,
    ntLoggedIn,
    ntFtpBusy,
    ntAborted,
    ntIndexFileReceived,
    ntResolvedLinks,
    ntFileTransferred,
};
inline constexpr int kNotificationCount = 16;

// Default texts.
inline constexpr std::string_view kTextNotConnected = "Not connected to the server";
inline constexpr std::string_view kTextDisconnected = "Disconnected";
inline constexpr std::string_view kTextBusy = "The component is busy doing something";
inline constexpr std::string_view kTextLoggedIn = "Logged in";
inline constexpr std::string_view kTextCanResume = "This site can resume broken downloads/uploads";
inline constexpr std::string_view kTextCannotResume = "This site cannot resume broken downloads/uploads";
inline constexpr std::string_view kTextResumeOverwrite =
    "I don't know how to resume this file, I will overwrite it";
inline constexpr std::string_view kTextSearchStopped = "FileList building was terminated abnormally";
inline constexpr std::string_view kTextRetrying = "Retrying...";
inline constexpr std::string_view kTextRetryFinished = "Retry Finished";
inline constexpr std::string_view kTextNothingToDo = "I am afraid I have nothing to do";
inline constexpr std::string_view kTextAccessDenied = "Access denied or file not found";
inline constexpr std::string_view kTextTimedOut = "Connection timed out";
inline constexpr std::string_view kTextInvalidName = "Invalid character in name";
inline constexpr std::string_view kTextPasswordTrace = "PASS (**************)\r\n";

// The e-mail-style password of anonymous logins (engine default and OpenURL's).
inline constexpr std::string_view kAnonymousPassword = "corvane@localhost";

} // namespace corvane
