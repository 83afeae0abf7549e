// Reaching a logged-in state. An attempt resolves (unless Server is an address
// literal), connects and waits for the server to speak; the welcome step then sends
// the first command of the proxy scheme and each reply step picks the next one. After
// USER/PASS/ACCT the server kind is detected (SYST), REST support is probed, the
// server's features read (FEAT), and the initial folder entered. Failures here are
// fatal: they close the connection and let the retry decision of the disconnect
// handler choose between a new attempt and the session end. OpenURL reuses the
// session when it can, or QUITs and logs in again.
#include <QTimer>

#include <algorithm>
#include <cctype>

#include "engine/ftp/Ftp.h"
#include "engine/ftp/FtpText.h"
#include "listing/ListText.h"
#include "listing/SiteAddress.h"

namespace corvane {

void TVesk::Login() {
    retriesLeft_ = Retries;
    Busy = false;
    LoggedIn = false;
    ConnectionAttempt();
}

void TVesk::ConnectionAttempt() {
    retrying_ = false;
    if (Busy) {
        ReportInfo(FtpInfo::ftpAlreadyBusy);
        return;
    }
    ++attemptGeneration_;
    SocketError = 0;
    CurrentDirectory.clear();
    framer_.Reset();
    replyOwed_ = false;
    lastError_ = FtpError::ftpNone;
    success_ = true;
    conn_ = {};
    abort_.aborReplyOwed = abort_.transferReplyOwed = false;
    --retriesLeft_;
    CloseDataSockets();
    Reallocate();
    Connected = false;

    if (TrimControl(ProxyServer).empty()) ProxyType = TVeskProxyType::proxyNone;
    const bool viaProxy = ProxyType != TVeskProxyType::proxyNone;

    ResetSecureState();
    if (EncryptionRefused()) {
        Ready();
        return;
    }
    secure_.mode = viaProxy ? TVeskEncryption::encNone : Encryption;

    // Through a proxy the server is named in its commands, not connected to.
    if (!viaProxy && TrimControl(Server()).empty()) {
        const std::string host(TrimControl(NeedInfo(TVeskInfoNeeded::niHost)));
        if (host.empty()) {
            ReportError(FtpError::ftpNoServer);
            Ready();
            return;
        }
        SetServer(host); // the user's answer is the setting from now on
    }
    target_ = {};
    target_.server = Server();
    target_.connectServer = viaProxy ? std::string(TrimControl(ProxyServer)) : Server();
    target_.connectPort = viaProxy ? static_cast<std::uint16_t>(ProxyPort & 0xFFFF) : Port;
    if (target_.connectPort == 0)
        target_.connectPort = secure_.mode == TVeskEncryption::encImplicit ? kImplicitTlsPort : 21;
    target_.port = viaProxy ? Port : target_.connectPort;
    if (IsAddressLiteral(target_.connectServer)) {
        SetAddress(std::string(WithoutBrackets(target_.connectServer)));
        SetPort(target_.connectPort);
        Connect();
    } else {
        ReportInfo(FtpInfo::ftpResolvingAddress, target_.connectServer);
        ResolveHost(target_.connectServer);
    }
    CheckSocketError();
}

void TVesk::Resolved() {
    if (CheckSocketError()) return;
    UseResolvedAddress();
    SetPort(target_.connectPort);
    ReportInfo(FtpInfo::ftpAddressResolved, AddressText());
    Connect();
    CheckSocketError();
}

void TVesk::ControlConnected(TMSocket*) {
    if (CheckSocketError()) return;
    controlPeer_ = PeerAddressText();
    conn_.ipv6 = conn_.extendedPassive = LocalIsIPv6();
    ReportInfo(FtpInfo::ftpServerConnected, AddressText());
    Connected = true;
    lineDispatch_ = false;
    framer_.Reset();
    if (secure_.mode == TVeskEncryption::encImplicit) {
        // The welcome comes under TLS, once the certificate is settled.
        secure_.afterHandshake = &TVesk::AwaitWelcome;
        StartControlTls();
        return;
    }
    AwaitWelcome();
}

void TVesk::AwaitWelcome() {
    Install({&TVesk::StepWelcome, "StepWelcome"}, "connect");
    replyOwed_ = true;
    StartIdleWatch();
}

void TVesk::StepWelcome(const std::string& reply) {
    if (relogin_ != Relogin::None)
        relogin_ = Relogin::LoggingIn;
    else
        operation_ = Operation::Login;
    if (!ReplyIs(reply, '2')) {
        FatalError(FtpError::ftpServerDown);
        return;
    }
    if (Username.empty()) Username = NeedInfo(TVeskInfoNeeded::niUser);
    if (ProxyType == TVeskProxyType::proxyNone && ServerType == TVeskServerType::ftpstAutoDetect &&
        reply.find("NetTerm FTP server") != std::string::npos) {
        ServerType = TVeskServerType::ftpstNetTerm;
    }
    switch (secure_.mode) {
    case TVeskEncryption::encNone:
        break;
    case TVeskEncryption::encImplicit:
        SendProtectionBufferSize();
        return;
    case TVeskEncryption::encExplicitIfAvailable:
    case TVeskEncryption::encExplicit:
        SendCommand("AUTH TLS", {&TVesk::StepAuth, "StepAuth"});
        return;
    }
    LoginCommands();
}

void TVesk::LoginCommands() {
    const std::string& server = target_.server;
    const std::string portSuffix = target_.port == 21 ? std::string() : ":" + std::to_string(target_.port);
    switch (ProxyType) {
    case TVeskProxyType::proxyNone:
        SendCommand("USER " + Username, {&TVesk::StepUser, "StepUser"});
        break;
    case TVeskProxyType::proxyHost:
        SendCommand("HOST " + server, {&TVesk::StepHost, "StepHost"});
        break;
    case TVeskProxyType::proxyHostUser:
        SendCommand("USER " + server + portSuffix + "!" + Username, {&TVesk::StepUser, "StepUser"});
        break;
    case TVeskProxyType::proxyOpen:
        SendCommand("OPEN " + server, {&TVesk::StepOpen, "StepOpen"});
        break;
    case TVeskProxyType::proxySite:
        SendCommand("USER " + ProxyUsername, {&TVesk::StepProxyUser, "StepProxyUser"});
        break;
    case TVeskProxyType::proxyUserSite:
        SendCommand("USER " + Username + "@" + server + portSuffix, {&TVesk::StepUser, "StepUser"});
        break;
    }
}

void TVesk::StepHost(const std::string& reply) {
    if (ReplyIs(reply, '3'))
        SendCommand("USER " + Username, {&TVesk::StepUser, "StepUser"});
    else
        FatalError(FtpError::ftpServerDown);
}

void TVesk::StepOpen(const std::string& reply) {
    if (ReplyIs(reply, '2'))
        SendCommand("USER " + Username, {&TVesk::StepUser, "StepUser"});
    else
        FatalError(FtpError::ftpServerDown);
}

void TVesk::StepProxyUser(const std::string& reply) {
    if (ProxyUsername.empty()) ProxyUsername = NeedInfo(TVeskInfoNeeded::niUser);
    if (ReplyIs(reply, '2')) {
        SendCommand("SITE " + target_.server, {&TVesk::StepSite, "StepSite"});
    } else if (ReplyIs(reply, '3')) {
        if (ProxyPassword.empty()) ProxyPassword = NeedInfo(TVeskInfoNeeded::niPassword);
        SendCommand("PASS " + ProxyPassword, {&TVesk::StepProxyPassword, "StepProxyPassword"});
    } else {
        FatalError(FtpError::ftpAccessDenied);
    }
}

void TVesk::StepProxyPassword(const std::string& reply) {
    if (ReplyIs(reply, '2'))
        SendCommand("SITE " + target_.server, {&TVesk::StepSite, "StepSite"});
    else
        FatalError(FtpError::ftpAccessDenied);
}

void TVesk::StepSite(const std::string& reply) {
    if (ReplyIs(reply, '2'))
        SendCommand("USER " + Username, {&TVesk::StepUser, "StepUser"});
    else
        FatalError(FtpError::ftpProtocolError);
}

void TVesk::StepUser(const std::string& reply) {
    if (ReplyIs(reply, '2')) {
        ServerKindProbe();
    } else if (ReplyIs(reply, '3')) {
        if (Password.empty()) Password = NeedInfo(TVeskInfoNeeded::niPassword);
        SendCommand("PASS " + Password, {&TVesk::StepPassword, "StepPassword"});
    } else {
        FatalError(FtpError::ftpAccessDenied);
    }
}

void TVesk::StepPassword(const std::string& reply) {
    if (ReplyIs(reply, '2')) {
        ServerKindProbe();
    } else if (ReplyIs(reply, '3')) {
        if (Account.empty()) Account = NeedInfo(TVeskInfoNeeded::niAccount);
        SendCommand("ACCT " + Account, {&TVesk::StepAccount, "StepAccount"});
    } else {
        FatalError(FtpError::ftpAccessDenied);
    }
}

void TVesk::StepAccount(const std::string& reply) {
    if (ReplyIs(reply, '2'))
        ServerKindProbe();
    else
        FatalError(FtpError::ftpAccessDenied);
}

void TVesk::ServerKindProbe() {
    if (ServerType == TVeskServerType::ftpstAutoDetect)
        SendCommand("SYST", {&TVesk::StepSystem, "StepSystem"});
    else
        ResumeProbe();
}

TVeskServerType DetectServerType(std::string_view systReply) {
    const std::string text =
        pieces::UpperAscii(systReply.size() > 4 ? systReply.substr(4, 99) : std::string_view());
    auto has = [&](std::string_view word) { return text.find(word) != std::string::npos; };
    using T = TVeskServerType;
    static constexpr std::pair<std::string_view, T> kKinds[] = {
        {"UNIX", T::ftpstUNIX},
        {"BSD", T::ftpstBSD},
        {"SUNOS", T::ftpstSunOS},
        {"CLIX", T::ftpstClix},
        {"ULTRIX", T::ftpstULTRIX},
        {"MVS", T::ftpstMVS},
        {"QVT", T::ftpstQVT},
        {"NCSA", T::ftpstNCSA},
        {"WFTPD", T::ftpstWFTPD},
        {"WINDWOS_NT", T::ftpstMSFTP},
        {"CHAMELEON", T::ftpstChameleon},
    };
    for (const auto& [word, kind] : kKinds)
        if (has(word)) return kind;
    if (has("VMS")) return has("MULTINET") ? T::ftpstVmsMultinet : T::ftpstVmsUcx;
    if (has("VM")) return has("VPS") ? T::ftpstVMVPS : T::ftpstVM;
    return T::ftpstDefault;
}

void TVesk::StepSystem(const std::string& reply) {
    if (ReplyIs(reply, '5'))
        ServerType = TVeskServerType::ftpstDefault;
    else if (ServerType == TVeskServerType::ftpstAutoDetect)
        ServerType = DetectServerType(reply);
    ResumeProbe();
}

// Some servers refuse REST in ASCII mode, the type a new session starts in, and would
// be taken for servers that cannot resume: the probe runs in binary mode.
void TVesk::ResumeProbe() {
    SendCommand("TYPE I", {&TVesk::StepProbeType, "StepProbeType"});
}

void TVesk::StepProbeType(const std::string& reply) {
    if (ReplyIs(reply, '2')) conn_.typeSent = 'I';
    SendCommand("REST 100", {&TVesk::StepRest, "StepRest"});
}

void TVesk::StepRest(const std::string& reply) {
    if (ReplyIs(reply, '3')) {
        resumeSupported_ = true;
        ReportInfo(FtpInfo::ftpSupportResume, std::string(kTextCanResume));
        SendCommand("REST 0", {&TVesk::StepRestZero, "StepRestZero"});
        return;
    }
    resumeSupported_ = false;
    ReportInfo(FtpInfo::ftpNotSupportResume, std::string(kTextCannotResume));
    FeatureProbe();
}

void TVesk::StepRestZero(const std::string&) {
    FeatureProbe();
}

// Any reply but a multi-line 211 (500, 502, a one-line 211) offers nothing.
void TVesk::FeatureProbe() {
    SendCommand("FEAT", {&TVesk::StepFeatures, "StepFeatures"});
}

void TVesk::StepFeatures(const std::string& reply) {
    conn_.features = ReplyIs(reply, '2') ? ParseFeatures(replyLines_) : FtpFeatures{};
    if (!conn_.features.Lines.empty()) {
        std::string offered;
        for (const std::string& line : conn_.features.Lines)
            offered += (offered.empty() ? "" : ", ") + line;
        ReportInfo(FtpInfo::ftpStatus, "Server features: " + offered);
    }
    // Names stay bytes either way; the option only asks the server not to convert them.
    if (conn_.features.Utf8)
        SendCommand("OPTS UTF8 ON", {&TVesk::StepUtf8, "StepUtf8"});
    else
        AskMlstFacts();
}

void TVesk::StepUtf8(const std::string&) {
    AskMlstFacts();
}

void TVesk::InitialDirectoryChoice() {
    if (relogin_ != Relogin::None)
        UrlPathStep();
    else if (!InitialDirectory.empty())
        SendCommand("CWD " + InitialDirectory, {&TVesk::StepInitialDirectory, "StepInitialDirectory"});
    else
        SendCommand("PWD", {&TVesk::StepLoginDirectory, "StepLoginDirectory"});
}

void TVesk::StepInitialDirectory(const std::string& reply) {
    if (ReplyIs(reply, '2')) CurrentDirectory = QuotedPath(reply);
    if (!CurrentDirectory.empty()) {
        ReportInfo(FtpInfo::ftpLoggedIn);
        Ready();
        return;
    }
    SendCommand("PWD", {&TVesk::StepLoginDirectory, "StepLoginDirectory"});
}

void TVesk::StepLoginDirectory(const std::string& reply) {
    if (!ReplyIs(reply, '2')) {
        FatalError(FtpError::ftpProtocolError);
        return;
    }
    CurrentDirectory = DirectoryFromPwd(reply);
    ReportInfo(FtpInfo::ftpLoggedIn);
    Ready();
}

// Also the end of OpenURL's login and of a retried login.
void TVesk::CompleteLogin() {
    operation_ = Operation::None;
    LoggedIn = true;
    stopRetrying_ = true;
    Raise(OnLoggedIn, ntLoggedIn);
}

std::string TVesk::DirectoryFromPwd(const std::string& reply) const {
    std::string path = QuotedPath(reply);
    if (ServerType == TVeskServerType::ftpstNetTerm || ServerType == TVeskServerType::ftpstServU)
        path = StripDrivePrefix(path);
    return path;
}

// --- ftp:// addresses ---

void TVesk::OpenURL(const std::string& url) {
    if (Busy) {
        ReportInfo(FtpInfo::ftpAlreadyBusy);
        return;
    }
    const TAddressSplit split = SplitSiteAddress(TrimControl(url));
    if (split.error == TAddressError::noScheme || split.error == TAddressError::unknownScheme ||
        (split.address && split.address->scheme == TAddressScheme::sftp)) {
        ReportErrorText(FtpError::ftpBadURL, "The protocol is not supported");
        return;
    }
    if (!split.address) {
        ReportErrorText(FtpError::ftpBadURL, "Unexpected error occured in paring URL");
        return;
    }
    const TSiteAddress& address = *split.address;
    // ftps:// is FTP over implicit TLS; ftp:// keeps the encryption chosen.
    const bool implicitTls = address.scheme == TAddressScheme::ftps;
    // The path keeps the slash after the host: it is taken from the root.
    const std::string path = address.path ? ("/" + *address.path).substr(0, 999) : std::string();
    std::string user, password;
    if (address.user) {
        if (!address.password) {
            ReportErrorText(FtpError::ftpBadURL, "Invalid sytax");
            Busy = false;
            return;
        }
        user = *address.user;
        password = *address.password;
    } else {
        if (Username.empty()) Username = "anonymous";
        if (Password.empty()) Password = kAnonymousPassword;
        user = Username;
        password = Password;
    }
    // An IPv6 literal keeps its brackets in the server text, as a typed one does.
    const std::string host = AddressHost(address.host);
    const std::uint16_t port = address.portGiven || implicitTls ? address.port : Port;

    urlPath_ = path;
    Busy = true;
    Raise(OnFtpBusy, ntFtpBusy);
    const TVeskEncryption encryption = implicitTls ? TVeskEncryption::encImplicit : Encryption;
    if (user != Username || password != Password || host != Server() || port != Port ||
        encryption != Encryption || !LoggedIn) {
        Encryption = encryption;
        Username = user;
        Password = password;
        SetServer(host);
        Port = port;
        if (Connected) {
            relogin_ = Relogin::AfterQuit;
            SendCommand("QUIT", {&TVesk::StepQuit, "StepQuit"});
        } else {
            relogin_ = Relogin::LoggingIn;
            Login();
        }
        return;
    }
    UrlPathStep();
}

void TVesk::StepQuit(const std::string& reply) {
    LoggedIn = false;
    if (!ReplyIs(reply, '2')) {
        FatalError(FtpError::ftpNone);
        return;
    }
    // The server closes after its goodbye; closing our end too keeps a server that
    // lingers from holding the new login up.
    Install({}, "the QUIT reply");
    TMSocket::Disconnect();
}

void TVesk::Quit(int waitMs, std::function<void()> done) {
    EndQuit(); // a Quit still waiting is over: its caller moved on
    quitDone_ = std::move(done);
    if (!IsConnected()) {
        EndQuit();
        return;
    }
    auto alive = alive_;
    if (Busy || replyOwed_) {
        TMSocket::Disconnect();
        if (*alive) EndQuit();
        return;
    }
    Busy = true;
    StopKeepAlive();
    operation_ = Operation::None;
    const std::uint64_t generation = attemptGeneration_;
    QTimer::singleShot(std::max(waitMs, 0), this, [this, generation] {
        if (!quitDone_ || generation != attemptGeneration_) return;
        auto living = alive_;
        if (IsConnected()) TMSocket::Disconnect();
        if (*living) EndQuit();
    });
    SendCommand("QUIT", {&TVesk::StepQuitReply, "StepQuitReply"});
}

void TVesk::StepQuitReply(const std::string& reply) {
    if (ReplyIs(reply, '1')) return;
    Install({}, "the QUIT reply");
    auto alive = alive_;
    TMSocket::Disconnect();
    if (*alive) EndQuit();
}

// Runs the caller's `done` after what the close posted (the session end).
void TVesk::EndQuit() {
    if (!quitDone_) return;
    QMetaObject::invokeMethod(
        this, [done = std::exchange(quitDone_, {})] { done(); }, Qt::QueuedConnection);
}

void TVesk::UrlPathStep() {
    relogin_ = Relogin::None;
    SendCommand(urlPath_.empty() ? std::string("PWD") : "CWD " + urlPath_,
                {&TVesk::StepUrlFolder, "StepUrlFolder"});
}

void TVesk::StepUrlFolder(const std::string& reply) {
    if (ReplyIs(reply, '2')) {
        operation_ = Operation::ChangeDir;
        CurrentDirectory = QuotedPath(reply);
        if (!LoggedIn) {
            LoggedIn = true;
            stopRetrying_ = true;
            ReportInfo(FtpInfo::ftpLoggedIn);
        }
        StepDirectory(reply);
        return;
    }
    if (urlPath_.empty() || urlPath_.back() == '/') {
        operation_ = Operation::ChangeDir;
        ReportErrorText(FtpError::ftpPermissionDenied, kTextAccessDenied);
        Ready();
        return;
    }
    const auto slash = urlPath_.rfind('/');
    urlFileName_ = urlPath_.substr(slash + 1);
    urlPath_.erase(slash + 1);
    SendCommand("CWD " + urlPath_, {&TVesk::StepUrlFile, "StepUrlFile"});
}

void TVesk::StepUrlFile(const std::string& reply) {
    if (!ReplyIs(reply, '2')) {
        FatalError(FtpError::ftpFileNotFound);
        return;
    }
    if (!LoggedIn) {
        LoggedIn = true;
        stopRetrying_ = true;
        ReportInfo(FtpInfo::ftpLoggedIn);
    }
    std::string local;
    if (OnFtpNeedInfo || OnNeedInfo) local = NeedInfo(TVeskInfoNeeded::niLocalFile, urlFileName_);
    if (local.empty()) {
        TMSocket::Disconnect();
        return;
    }
    Busy = false;
    Install({}, "the folder of the file was entered");
    GetFile(urlFileName_, local);
}

} // namespace corvane
