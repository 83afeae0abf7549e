// Data connections and listings. The connection step asks for the data connection
// (PASV: we connect to the port the server names; PORT: we listen and the server
// connects), then the data start wires the data socket's events and sends the transfer
// command. A transfer has two independent ends, the data connection closing and the
// final reply; whichever comes second ends the operation. Passive addresses and
// active peers are pinned to the control connection's peer, so a reply cannot point
// our data connection at a third host.
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "engine/ftp/Ftp.h"
#include "engine/ftp/FtpText.h"
#include "listing/ListCache.h"
#include "listing/ListLinks.h"
#include "platform/EventLoop.h"

namespace corvane {

namespace {

// A large receive window lets the server go on sending while a block is written to
// disk: downloads on loopback gain 10-25 % over the window the kernel grows by itself.
constexpr int kDataReceiveBuffer = 4 * 1024 * 1024;
// A listing line may be as long as a reply line, no longer.
constexpr std::size_t kMaxListingLine = 64 * 1024;
constexpr std::string_view kTextNoDataConnection = "The server did not open the data connection";

const std::string kParsedFile = "File";
const std::string kParsedFolder = "Folder";

// A line as it came, ending in LF: without the LF and a CR before it.
std::string_view LineWithoutEnd(std::string_view line) {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Moves what Assign would copy. Assign leaves out entries whose date begins with "/";
// a list holding one is copied through it.
void HandOver(TVeskFileInfoList& parsed, TVeskFileInfoList& target) {
    const auto& dates = parsed.Columns[colDateTime];
    if (std::any_of(dates.begin(), dates.end(),
                    [](const std::string& d) { return !d.empty() && d.front() == '/'; }))
        target.Assign(parsed);
    else
        target = std::move(parsed);
    parsed.Clear();
    // The columns grew by doubling while the lines came: up to half of each is unused.
    for (auto& column : target.Columns)
        column.shrink_to_fit();
    target.SortKeys.shrink_to_fit();
}

} // namespace

void TVesk::StartListing() {
    dataStart_ = &TVesk::StartListingData;
    SetType('A', {&TVesk::StepConnection, "StepConnection"}, &TVesk::OpenDataConnection);
}

void TVesk::EndDataOperation() {
    if (RelistForLinkTargets()) return;
    CloseLocalFile();
    if (operation_ == Operation::Scan) {
        Install({}, "the scan's listing ended");
        listingDone_ = true;
        return;
    }
    Ready();
}

// A transfer command refused (or interrupted): no data will be taken, the error is
// reported, and the operation ends.
void TVesk::EndRefused(FtpError code, std::string_view text) {
    // A data connection still opening closes as a finished one: with the final reply in,
    // that close would end the transfer a second time.
    const bool finalReply = std::exchange(finalReply_, false);
    CloseDataSockets();
    finalReply_ = finalReply;
    ReportErrorText(code, text);
    EndDataOperation();
}

// Every data connection starts with fresh ends; a new generation leaves the waits of
// an older one without effect.
void TVesk::NewDataConnection() {
    if (operation_ == Operation::List || operation_ == Operation::Scan || operation_ == Operation::Put) {
        dataFinished_ = false;
        finalReply_ = false;
    }
    dataConn_ = {};
    ++dataGeneration_;
}

void TVesk::StepConnection(const std::string& reply) {
    if (ReplyIs(reply, '2')) {
        OpenDataConnection();
        return;
    }
    NewDataConnection();
    ReportError(FtpError::ftpProtocolError);
    EndDataOperation();
}

void TVesk::OpenDataConnectionFor(Action start) {
    dataStart_ = start;
    OpenDataConnection();
}

void TVesk::OpenDataConnection() {
    NewDataConnection();
    if (Passive) {
        if (conn_.extendedPassive)
            SendCommand("EPSV", {&TVesk::StepExtendedPassive, "StepExtendedPassive"});
        else
            SendCommand("PASV", {&TVesk::StepPassive, "StepPassive"});
        return;
    }
    const std::string local = LocalAddressText();
    listener_->Disconnect();
    // Some servers connect before they answer PORT, that is before the data step has
    // wired the transfer: an early connection waits here for it.
    dataOpened_ = nullptr;
    acceptPending_ = false;
    listener_->OnAccept = [this](TMSocket* s) {
        if (dataOpened_)
            dataOpened_(s);
        else
            acceptPending_ = true;
    };
    listener_->SetAddress(local);
    listener_->SetPort(0);
    listener_->Allocate();
    listener_->RequestReceiveBuffer(kDataReceiveBuffer);
    listener_->Listen();
    if (listener_->SocketError != 0) {
        FailDataSocket(*listener_);
        return;
    }
    const std::uint16_t port = listener_->LocalPort();
    std::string argument = listener_->LocalAddressText();
    // PORT has no room for an IPv6 address.
    if (conn_.ipv6) {
        SendCommand("EPRT |2|" + argument + "|" + std::to_string(port) + "|", {&TVesk::StepPort, "StepPort"});
        return;
    }
    for (char& c : argument)
        if (c == '.') c = ',';
    argument += "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    SendCommand("PORT " + argument, {&TVesk::StepPort, "StepPort"});
}

void TVesk::StepPort(const std::string& reply) {
    if (DataStepAccepted(reply)) (this->*dataStart_)();
}

void TVesk::StepPassive(const std::string& reply) {
    std::string address;
    std::uint16_t port = 0;
    // A server that does not know PASV may know EPSV, which IPv4 has as well.
    if (ReplyIs(reply, '5') && !conn_.extendedPassive) {
        conn_.extendedPassive = true;
        SendCommand("EPSV", {&TVesk::StepExtendedPassive, "StepExtendedPassive"});
        return;
    }
    if (!ReplyIs(reply, '2') || !ParsePassiveReply(reply, address, port)) {
        ReportError(FtpError::ftpProtocolError);
        EndDataOperation();
        return;
    }
    if (!controlPeer_.empty() && address != controlPeer_) {
        ReportInfo(FtpInfo::ftpDebug, "Passive reply names " + address +
                                          "; connecting to the server's address " + controlPeer_ +
                                          " instead");
        address = controlPeer_;
    }
    ConnectData(std::move(address), port);
}

// The extended reply names only a port: the data connection goes to the control peer.
void TVesk::StepExtendedPassive(const std::string& reply) {
    std::uint16_t port = 0;
    if (!ReplyIs(reply, '2') || !ParseExtendedPassiveReply(reply, port)) {
        ReportError(FtpError::ftpProtocolError);
        EndDataOperation();
        return;
    }
    ConnectData(controlPeer_.empty() ? AddressText() : controlPeer_, port);
}

void TVesk::ConnectData(std::string address, std::uint16_t port) {
    data_->OnDisconnect = nullptr;
    data_->Disconnect();
    data_->SetAddress(address);
    data_->SetPort(port);
    data_->Allocate();
    data_->RequestReceiveBuffer(kDataReceiveBuffer);
    data_->Connect();
    if (data_->SocketError != 0) {
        FailDataSocket(*data_);
        return;
    }
    (this->*dataStart_)();
}

void TVesk::FailDataSocket(TMSocket& socket) {
    const int error = socket.SocketError;
    if (abort_.inProgress || error == ENOTSOCK) return;
    // A server that refuses the transfer command may drop the data connection in the
    // same moment: its reply, not the broken connection, says what happened.
    if (&socket == data_.get() && dataConn_.commandSent && !finalReply_ && !dataConn_.failed &&
        handler_.step && IsConnected()) {
        dataConn_.failed = true;
        data_->OnDisconnect = nullptr;
        CloseDataSockets();
        AwaitData();
        return;
    }
    FatalError(FtpError::ftpDataError);
}

// The final reply after the data connection broke: a refusal ends the transfer as one,
// a success reply leaves the broken connection as the error.
bool TVesk::EndAfterDataFailure(const std::string& reply) {
    if (!dataConn_.failed) return false;
    finalReply_ = true;
    if (ReplyIs(reply, '2'))
        FatalError(FtpError::ftpDataError);
    else
        EndRefused(FtpError::ftpPermissionDenied, TransferFailureText(reply));
    return true;
}

// Neither end of a transfer may be waited for without bound once the other cannot
// bring it: a final reply with no data connection opened (as from servers that answer
// in active mode without connecting), or a broken data connection with no final reply.
void TVesk::AwaitData() {
    if (dataConn_.opened && !dataConn_.failed) return;
    const std::uint64_t generation = dataGeneration_, readyCount = readyCount_;
    QTimer::singleShot(std::max(DataWaitMs, 0), this,
                       [this, generation, readyCount] { DataWaitExpired(generation, readyCount); });
}

void TVesk::DataWaitExpired(std::uint64_t generation, std::uint64_t readyCount) {
    if (generation != dataGeneration_ || readyCount != readyCount_ || abort_.inProgress) return;
    if (dataConn_.failed) {
        if (!finalReply_ && handler_.step) FatalError(FtpError::ftpDataError);
        return;
    }
    if (finalReply_ && !dataFinished_ && !dataConn_.opened)
        EndRefused(FtpError::ftpDataError, kTextNoDataConnection);
}

bool TVesk::SendTransferCommand(const std::string& command, StepRef next) {
    // An abort that came while the data connection was being arranged (its PASV, PORT or
    // REST reply still on the way) ends the operation here: no transfer command follows ABOR.
    if (abort_.inProgress) {
        EndRefused(FtpError::ftpPermissionDenied, kTextAccessDenied);
        return false;
    }
    dataConn_.commandSent = true;
    auto alive = alive_;
    SendCommand(command, next);
    if (*alive) StartDataTlsWhenDue();
    return *alive;
}

void TVesk::TransferCommandAnswered(const std::string& reply) {
    if (dataConn_.answered || (!ReplyIs(reply, '1') && !ReplyIs(reply, '2'))) return;
    dataConn_.answered = true;
    StartDataTlsWhenDue();
}

// A data connection's TLS starts once the server knows what the connection is for: in
// active mode when it connected after the transfer command, in passive mode once that
// command was answered. Some servers drop a connection that speaks before that.
void TVesk::StartDataTlsWhenDue() {
    if (!secure_.dataProtected || !dataConn_.opened || !dataConn_.commandSent || !data_->IsConnected() ||
        data_->Tls())
        return;
    if (Passive && !dataConn_.answered) return;
    if (!StartDataTls()) FailDataSocket(*data_);
}

bool TVesk::DataStepAccepted(const std::string& reply) {
    if (ReplyIs(reply, '2')) return true;
    ReportError(FtpError::ftpProtocolError);
    CloseDataSockets();
    EndDataOperation();
    return false;
}

void TVesk::WireData(void (TVesk::*read)(TMSocket*), void (TVesk::*write)(TMSocket*),
                     void (TVesk::*closed)(TMSocket*), void (TVesk::*opened)(TMSocket*)) {
    auto bind = [this](void (TVesk::*f)(TMSocket*)) -> TMSocket::Handler {
        if (!f) return nullptr;
        return [this, f](TMSocket* s) { (this->*f)(s); };
    };
    data_->OnRead = bind(read);
    data_->OnWrite = bind(write);
    data_->OnDisconnect = bind(closed);
    data_->OnConnect = nullptr;
    dataWired_ = true;
    if (Passive) {
        data_->OnConnect = bind(opened);
        return;
    }
    dataOpened_ = bind(opened);
    if (acceptPending_) {
        acceptPending_ = false;
        dataOpened_(listener_.get());
    }
}

bool TVesk::AcceptFromControlPeer() {
    data_->Accept(*listener_);
    if (data_->SocketError != 0) return true; // reported by the caller's error check
    const std::string peer = data_->PeerAddressText();
    if (controlPeer_.empty() || peer == controlPeer_) return true;
    // Someone else raced the server to our port: drop them and keep listening.
    ReportInfo(FtpInfo::ftpDebug, "Refused a data connection from " + peer);
    auto onDisconnect = std::move(data_->OnDisconnect);
    data_->OnDisconnect = nullptr;
    data_->Disconnect();
    data_->OnDisconnect = std::move(onDisconnect);
    return false;
}

bool TVesk::OpenDataCommon() {
    if (!Passive && !AcceptFromControlPeer()) return false;
    if (data_->SocketError != 0) {
        FailDataSocket(*data_);
        return false;
    }
    TransferBytes = 0;
    success_ = true;
    dataConn_.opened = true;
    startTick_ = platform::TickMs();
    TransferMilliseconds = 0;
    listing_.heldBack.clear();
    abort_.inProgress = false;
    auto alive = alive_;
    StartDataTlsWhenDue();
    return *alive && data_->IsConnected();
}

void TVesk::DataOpened(TMSocket*) {
    OpenDataCommon();
}

// --- Listing ---

void TVesk::Refresh() {
    if (Busy) {
        ReportInfo(FtpInfo::ftpAlreadyBusy);
        return;
    }
    operation_ = Operation::List;
    if (Cache) {
        const bool folders =
            ReadCacheFile(CacheFileName(target_.server, Username, CurrentDirectory, true, target_.port),
                          Folders, CacheExpire);
        const bool files =
            ReadCacheFile(CacheFileName(target_.server, Username, CurrentDirectory, false, target_.port),
                          Files, CacheExpire);
        if (folders && files) {
            SettleFileLinks(Files, Folders);
            FromCache = true;
            Ready();
            return;
        }
    }
    if (!BusyTest()) {
        operation_ = Operation::None;
        return;
    }
    FromCache = false;
    StartListing();
    WaitWhileBusyIfSynchronous();
}

// Files and Folders (or a scan's own lists) take the parsed lists over instead of
// copying them (a folder of 100,000 entries is some 35 MB a copy). A listing that ends
// before it received any entries (refused PASV, PORT or TYPE) hands over nothing: the
// parsed lists were taken already, and Files and Folders keep what they hold.
// A listing from the cache has nothing new to take over or to write back.
void TVesk::CompleteListing() {
    operation_ = Operation::None;
    if (!FromCache) {
        TakeParsedListing();
        if (success_) SaveListingToCache();
    }
    Raise(OnListingDone, ntListingDone);
}

void TVesk::TakeParsedListing() {
    TakeParsedListing(Files, Folders);
}

void TVesk::TakeParsedListing(TVeskFileInfoList& files, TVeskFileInfoList& folders) {
    if (listing_.handedOver) return;
    // Settling indexes every name: a folder without links (the common large one) skips it.
    auto hasLinks = [](const TVeskFileInfoList& list) {
        const auto& links = list.Columns[colSymbolLink];
        return std::any_of(links.begin(), links.end(), [](const std::string& link) { return !link.empty(); });
    };
    if (hasLinks(listing_.parsedFiles) || hasLinks(listing_.parsedFolders)) {
        SettleLinkKinds(listing_.parsedFiles, listing_.parsedFolders);
        SettleFileLinks(listing_.parsedFiles, listing_.parsedFolders);
    }
    HandOver(listing_.parsedFiles, files);
    HandOver(listing_.parsedFolders, folders);
    listing_.handedOver = true;
}

void TVesk::TakeLinkAsFile(const std::string& path) {
    conn_.fileLinks.insert(path);
}

bool TVesk::LinkTakenAsFile(const std::string& path) const {
    return conn_.fileLinks.count(path) != 0;
}

// The listing is of CurrentDirectory: the folder its links are named in.
void TVesk::SettleFileLinks(TVeskFileInfoList& files, TVeskFileInfoList& folders) const {
    if (conn_.fileLinks.empty()) return;
    const std::string folder = CurrentDirectory.empty() || CurrentDirectory.back() == '/'
                                   ? CurrentDirectory
                                   : CurrentDirectory + "/";
    TakeFoldersAsFiles(files, folders, [&](int i) {
        return !folders.Text(i, colSymbolLink).empty() && LinkTakenAsFile(folder + folders.Name(i));
    });
}

void TVesk::StartListingData() {
    WireData(&TVesk::ListingReader, nullptr, &TVesk::ListingEnd, &TVesk::DataOpened);
    listing_ = {};
    listing_.mlsd = ListsWithMlsd();
    SendTransferCommand(listing_.mlsd      ? std::string("MLSD")
                        : FileMask.empty() ? std::string("LIST")
                                           : "LIST " + FileMask,
                        {&TVesk::StepList, "StepList"});
    ReportInfo(FtpInfo::ftpStartListing);
}

// MLSD names a file exactly and says what it is; LIST is for a mask, for servers
// without MLST, and for one that refused MLSD before.
bool TVesk::ListsWithMlsd() const {
    return ListCommand == TVeskListCommand::lcAutomatic && conn_.features.Mlst && !conn_.mlsdRefused &&
           FileMask.empty();
}

// Many servers offer the Unix mode, owner and group facts without sending them by
// default; without them an entry shows no mode that Properties could change.
void TVesk::AskMlstFacts() {
    const std::string facts = conn_.features.Mlst ? MlstFactsToAsk(conn_.features) : std::string();
    if (facts.empty()) {
        InitialDirectoryChoice();
        return;
    }
    SendCommand("OPTS MLST " + facts, {&TVesk::StepMlstFacts, "StepMlstFacts"});
}

// A refusal leaves the facts the server sends by default: listings read them as before.
void TVesk::StepMlstFacts(const std::string&) {
    InitialDirectoryChoice();
}

// Some servers name no target for a link in MLSD ("type=OS.unix=slink:"), so a link's
// kind would be a guess; their LIST names it. A listing that held such a link is asked
// for again with LIST, and LIST is used on this connection from now on.
bool TVesk::RelistForLinkTargets() {
    if (!listing_.mlsd || !listing_.mlsdLinkUnknown ||
        (operation_ != Operation::List && operation_ != Operation::Scan))
        return false;
    listing_.mlsd = listing_.mlsdLinkUnknown = false;
    if (!success_ || abort_.inProgress || !Connected) return false;
    conn_.mlsdRefused = true;
    ReportInfo(FtpInfo::ftpDebug, "MLSD named no link target; listing with LIST");
    StartListing();
    return true;
}

// A server may offer MLST and still refuse MLSD (for a folder, or at all): the same
// listing is asked for again with LIST, and LIST is used on this connection from now on.
bool TVesk::FallBackToList(const std::string& reply) {
    if (!listing_.mlsd || !ReplyIs(reply, '5') || abort_.inProgress) return false;
    conn_.mlsdRefused = true;
    listing_.mlsd = false;
    ReportInfo(FtpInfo::ftpDebug, "MLSD refused; listing with LIST");
    data_->OnDisconnect = nullptr;
    CloseDataSockets();
    StartListing();
    return true;
}

void TVesk::ListingReader(TMSocket*) {
    const int n = data_->Receive(dataBuffer_.data(), static_cast<int>(dataBuffer_.size()));
    if (data_->SocketError != 0) {
        FailDataSocket(*data_);
        return;
    }
    if (n > 0) NoteActivity();
    const std::string_view block(dataBuffer_.data(), static_cast<std::size_t>(n));
    if (block.empty()) return;
    TransferBytes += block.size();
    listing_.bytes += block.size();
    if (listing_.bytes > MaxListingBytes) {
        pendingErrorText_ = "Listing too large";
        FatalError(FtpError::ftpDataError);
        return;
    }
    TransferMilliseconds = platform::TickMs() - startTick_;
    // Whole lines are taken from the block where it lies; only a line cut by the block's
    // end is held back and completed from the next block.
    auto alive = alive_;
    std::size_t start = 0;
    if (!listing_.heldBack.empty()) {
        const auto lf = block.find('\n');
        if (lf == std::string_view::npos) {
            listing_.heldBack.append(block);
            if (listing_.heldBack.size() > kMaxListingLine) ListingLineTooLong();
            return;
        }
        listing_.heldBack.append(block.substr(0, lf + 1));
        const std::string first = std::move(listing_.heldBack);
        listing_.heldBack.clear();
        if (first.size() > kMaxListingLine + 1) {
            ListingLineTooLong();
            return;
        }
        ListingLine(LineWithoutEnd(first));
        if (!*alive) return;
        start = lf + 1;
    }
    for (std::size_t lf; (lf = block.find('\n', start)) != std::string_view::npos; start = lf + 1) {
        if (lf + 1 - start > kMaxListingLine + 1) {
            ListingLineTooLong(); // a block may hold more than a line may be long
            return;
        }
        ListingLine(LineWithoutEnd(block.substr(start, lf + 1 - start)));
        if (!*alive) return;
    }
    listing_.heldBack.append(block.substr(start));
    if (listing_.heldBack.size() > kMaxListingLine) ListingLineTooLong();
}

void TVesk::ListingLineTooLong() {
    listing_.heldBack.clear();
    pendingErrorText_ = "Listing line too long";
    FatalError(FtpError::ftpDataError);
}

void TVesk::ListingLine(std::string_view lineView) {
    ++listing_.lineCount;
    // A name with a NUL could never be sent back: the entry goes, the lines after it stay.
    if (lineView.find('\0') != std::string_view::npos) {
        ReportInfo(FtpInfo::ftpDebug,
                   "Listing line " + std::to_string(listing_.lineCount) + " dropped: it holds a NUL byte");
        return;
    }
    ReportInfo(FtpInfo::ftpDataTrace, std::string(lineView));
    try {
        ParsedLine entry =
            listing_.mlsd ? ParseMlsdLine(lineView) : listing_.parser.ParseListLine(ServerType, lineView);
        if (KeepRawListing) {
            listing_.rawText.append(lineView);
            listing_.rawEnds.push_back(listing_.rawText.size());
        }
        if (!entry.accepted) return;
        if (listing_.mlsd && !entry.SymbolLink.empty() &&
            entry.SymbolLink.find_first_not_of("-> ") == std::string::npos)
            listing_.mlsdLinkUnknown = true;
        if (!entry.folder) {
            listing_.parsedFiles.AddFields(std::move(entry.Name), std::move(entry.Attrib),
                                           std::move(entry.DateTime), std::move(entry.Size),
                                           std::move(entry.SymbolLink), std::move(entry.Owner),
                                           std::move(entry.Group), {});
            ReportInfo(FtpInfo::ftpListingParsed, kParsedFile);
        } else if (entry.Name != "." && entry.Name != "..") {
            listing_.parsedFolders.AddFields(std::move(entry.Name), std::move(entry.Attrib),
                                             std::move(entry.DateTime), std::move(entry.Size),
                                             std::move(entry.SymbolLink), std::move(entry.Owner),
                                             std::move(entry.Group), {});
            ReportInfo(FtpInfo::ftpListingParsed, kParsedFolder);
        }
    } catch (...) {
    }
}

void TVesk::StepList(const std::string& reply) {
    TransferCommandAnswered(reply);
    if (ReplyIs(reply, '1') || FallBackToList(reply) || EndAfterDataFailure(reply)) return;
    TakeFinalReply(reply, &TVesk::EndDataOperation);
}

// The final reply to LIST, MLSD, RETR or STOR: success waits for the data to end as well,
// then `finish` runs; anything else ends the operation as refused. After an abort even a
// success reply ends it as interrupted: we closed the data connection, and a server with
// nothing left to interrupt sends no more data.
void TVesk::TakeFinalReply(const std::string& reply, void (TVesk::*finish)()) {
    if (ReplyIs(reply, '2') && !abort_.inProgress) {
        finalReply_ = true;
        if (dataFinished_)
            (this->*finish)();
        else
            AwaitData();
        return;
    }
    EndRefused(FtpError::ftpPermissionDenied,
               abort_.inProgress ? kTextAccessDenied : TransferFailureText(reply));
}

void TVesk::ListingEnd(TMSocket*) {
    data_->OnConnect = nullptr;
    TransferMilliseconds = platform::TickMs() - startTick_;
    CloseDataSockets();
    // A last line without a line end still belongs to the listing (not to an aborted one).
    if (!listing_.heldBack.empty() && !abort_.inProgress) {
        std::string last = std::move(listing_.heldBack);
        listing_.heldBack.clear();
        if (!last.empty() && last.back() == '\r') last.pop_back();
        if (!last.empty()) ListingLine(last);
    }
    ReportInfo(FtpInfo::ftpDirectoryRefresh);
    ReportInfo(FtpInfo::ftpTransferDone);
    dataFinished_ = true;
    if (finalReply_) EndDataOperation();
}

std::vector<std::string> TVesk::RawListing() const {
    std::vector<std::string> lines;
    lines.reserve(listing_.rawEnds.size());
    std::size_t start = 0;
    for (const std::size_t end : listing_.rawEnds) {
        lines.emplace_back(listing_.rawText, start, end - start);
        start = end;
    }
    return lines;
}

void TVesk::SaveListingToCache() {
    WriteCacheFile(CacheFileName(target_.server, Username, CurrentDirectory, true, target_.port), Folders);
    WriteCacheFile(CacheFileName(target_.server, Username, CurrentDirectory, false, target_.port), Files);
}

} // namespace corvane
