// Single-command operations (CWD, CDUP, MKD, RMD, DELE, RNFR/Rnto, SITE CHMOD), the
// batch rename behind RenameFiles and MoveFiles, and the two looks into a folder the
// transfer side needs (ScanDirectory and ScanDirectoryAside, GetFileInfo). The single
// commands follow the common shape: busy test, command, one reply step, Ready. The batch
// and the looks wait inside the call by letting the event loop run until their step flag
// is set; every such wait also ends when the connection goes. A scan aside keeps its
// entries to itself, so the lists the views show stay those of the shown folder.
#include <cstdio>

#include "engine/ftp/Ftp.h"
#include "engine/ftp/FtpText.h"
#include "listing/ListCache.h"
#include "platform/EventLoop.h"

namespace corvane {

bool TVesk::PumpUntilFlag(const bool& flag) {
    auto alive = alive_;
    platform::PumpUntil([&] { return !*alive || flag || !Connected; });
    return *alive;
}

void TVesk::ChangeDirectory(const std::string& dir) {
    if (!BusyTest()) return;
    operation_ = Operation::ChangeDir;
    SendCommand("CWD " + dir, {&TVesk::StepDirectory, "StepDirectory"});
    WaitWhileBusyIfSynchronous();
}

void TVesk::ChangeToParent() {
    if (!BusyTest()) return;
    operation_ = Operation::Parent;
    SendCommand("CDUP", {&TVesk::StepDirectory, "StepDirectory"});
}

void TVesk::MakeDirectory(const std::string& name) {
    if (!BusyTest()) return;
    operation_ = Operation::MakeDir;
    SendCommand("MKD " + name, {&TVesk::StepPlain, "StepPlain"});
    WaitWhileBusyIfSynchronous();
}

void TVesk::RemoveDirectory(const std::string& name) {
    if (name.empty() || !BusyTest()) return;
    operation_ = Operation::RemoveDir;
    removedName_ = name;
    SendCommand("RMD " + name, {&TVesk::StepRemove, "StepRemove"});
    WaitWhileBusyIfSynchronous();
}

void TVesk::DeleteFile(const std::string& name) {
    if (name.empty() || !BusyTest()) return;
    operation_ = Operation::Delete;
    SendCommand("DELE " + name, {&TVesk::StepPlain, "StepPlain"});
    WaitWhileBusyIfSynchronous();
}

void TVesk::Rename(const std::string& oldName, const std::string& newName) {
    if (oldName.empty() || oldName == newName || !BusyTest()) return;
    operation_ = Operation::Rename;
    renameTarget_ = newName;
    // Both names before RNFR: a refused RNTO would leave the server waiting for one.
    if (!FitsOneLine(newName)) {
        InvalidCommand();
        WaitWhileBusyIfSynchronous();
        return;
    }
    SendCommand("RNFR " + oldName, {&TVesk::StepRenameFrom, "StepRenameFrom"});
    WaitWhileBusyIfSynchronous();
}

void TVesk::StepDirectory(const std::string& reply) {
    if (ReplyIs(reply, '2') && reply.find('"') != std::string::npos) {
        CurrentDirectory = QuotedPath(reply);
    } else if (ReplyIs(reply, '2')) {
        SendCommand("PWD", {&TVesk::StepWorkingDirectory, "StepWorkingDirectory"});
        return;
    } else {
        CurrentDirectory.clear();
        ReportErrorText(FtpError::ftpPermissionDenied, kTextAccessDenied);
    }
    stepDone_ = true;
    Ready();
}

void TVesk::StepWorkingDirectory(const std::string& reply) {
    if (ReplyIs(reply, '2'))
        CurrentDirectory = DirectoryFromPwd(reply);
    else
        ReportError(FtpError::ftpProtocolError);
    stepDone_ = true;
    Ready();
}

void TVesk::StepPlain(const std::string& reply) {
    if (!ReplyIs(reply, '2')) ReportErrorText(FtpError::ftpPermissionDenied, kTextAccessDenied);
    Ready();
}

void TVesk::StepRemove(const std::string& reply) {
    if (ReplyIs(reply, '2')) {
        const std::string name(TrimControl(removedName_));
        std::string path;
        if (!name.empty() && name[0] == '/') {
            path = name;
        } else {
            path = CurrentDirectory;
            if (!path.empty() && path.back() != '/') path += '/';
            path += name;
        }
        for (bool folders : {true, false})
            std::remove(CacheFileName(target_.server, Username, path, folders, target_.port).c_str());
    } else {
        ReportErrorText(FtpError::ftpPermissionDenied, kTextAccessDenied);
    }
    Ready();
}

void TVesk::StepRenameFrom(const std::string& reply) {
    if (ReplyIs(reply, '3')) {
        SendCommand("Rnto " + renameTarget_, {&TVesk::StepRenameTo, "StepRenameTo"});
        return;
    }
    ReportErrorText(FtpError::ftpPermissionDenied, kTextAccessDenied);
    Ready();
}

void TVesk::StepRenameTo(const std::string& reply) {
    if (!ReplyIs(reply, '2')) ReportErrorText(FtpError::ftpPermissionDenied, kTextAccessDenied);
    Ready();
}

// A batch item's ready is no completion: the batch completes once, after its last item.
void TVesk::CompleteRename() {
    if (!reportCompletion_) return;
    batchTargets_.reset();
    operation_ = Operation::None;
    Raise(OnFileRenamed, ntFileRenamed);
}

void TVesk::CompleteDirectoryCommand() {
    const Operation operation = operation_;
    if (operation == Operation::ChangeDir || operation == Operation::Parent) {
        operation_ = Operation::None;
        Raise(OnDirectoryChanged, ntDirectoryChanged);
        return;
    }
    if (!reportCompletion_) return;
    operation_ = Operation::None;
    switch (operation) {
    case Operation::MakeDir:
        return Raise(OnDirectoryCreated, ntDirectoryCreated);
    case Operation::RemoveDir:
        return Raise(OnDirectoryDeleted, ntDirectoryDeleted);
    default:
        return Raise(OnFileDeleted, ntFileDeleted);
    }
}

void TVesk::RenameFiles(const std::vector<std::string>& oldNames, const std::vector<std::string>& newNames) {
    if (oldNames.size() != newNames.size() || !BusyTest()) return;
    // Copies: MoveFiles hands in the engine's own target list, which the last
    // ready notification frees.
    const std::vector<std::string> olds = oldNames, news = newNames;
    operation_ = Operation::BatchRename;
    reportCompletion_ = false;
    auto alive = alive_;
    for (std::size_t i = 0; i < olds.size(); ++i) {
        batchItem_ = true;
        renameTarget_ = news[i];
        SendCommand("RNFR " + olds[i], {&TVesk::StepRenameFrom, "StepRenameFrom"});
        platform::PumpUntil(
            [&] { return !*alive || !batchItem_ || !Connected || operation_ != Operation::BatchRename; });
        if (!*alive) return;
        // Abort or the session end finished the batch already.
        if (!Connected || operation_ != Operation::BatchRename || reportCompletion_) {
            reportCompletion_ = true;
            return;
        }
    }
    reportCompletion_ = true;
    Ready();
}

void TVesk::MoveFiles(const std::vector<std::string>& names, const std::string& targetFolder) {
    // An empty target would turn every move into a rename to the bare name.
    if (names.empty() || TrimControl(targetFolder).empty()) return;
    if (!BusyTest()) return;
    Busy = false;
    if (!batchTargets_)
        batchTargets_ = std::make_unique<std::vector<std::string>>();
    else
        batchTargets_->clear();
    std::string folder(TrimControl(targetFolder));
    if (folder.back() != '/') folder += '/';
    for (const std::string& name : names) {
        const auto cut = name.find_last_of('/');
        batchTargets_->push_back(folder + (cut == std::string::npos ? name : name.substr(cut + 1)));
    }
    RenameFiles(names, *batchTargets_);
}

void TVesk::ChangeMode(const std::string& name, bool ownerRead, bool ownerWrite, bool ownerExecute,
                       bool groupRead, bool groupWrite, bool groupExecute, bool otherRead, bool otherWrite,
                       bool otherExecute) {
    const unsigned mode = (ownerRead ? 0400u : 0u) | (ownerWrite ? 0200u : 0u) | (ownerExecute ? 0100u : 0u) |
                          (groupRead ? 040u : 0u) | (groupWrite ? 020u : 0u) | (groupExecute ? 010u : 0u) |
                          (otherRead ? 04u : 0u) | (otherWrite ? 02u : 0u) | (otherExecute ? 01u : 0u);
    ChangeModeNumber(name, mode);
}

void TVesk::ChangeModeNumber(const std::string& name, unsigned mode) {
    // The mode change takes no busy test, so a bad name is refused here: the refusal
    // must leave an operation that runs meanwhile alone (its flags, its step, its end).
    if (!FitsOneLine(name)) {
        const Operation operation = operation_;
        const bool success = success_;
        const FtpError lastError = lastError_;
        operation_ = Operation::None;
        ReportErrorText(FtpError::ftpProtocolError, kTextInvalidName);
        operation_ = operation;
        success_ = success;
        lastError_ = lastError;
        if (!Busy && !replyOwed_) Ready();
        return;
    }
    char octal[8];
    std::snprintf(octal, sizeof octal, "%o", mode & 07777u);
    SendCommand("SITE CHMOD " + std::string(octal) + " " + name, {&TVesk::StepMode, "StepMode"});
}

void TVesk::StepMode(const std::string& reply) {
    if (reply.rfind("50", 0) == 0) {
        ReportError(FtpError::ftpProtocolError);
        Ready();
    } else if (ReplyIs(reply, '5')) {
        ReportError(FtpError::ftpAccessDenied);
        Ready();
    }
}

// Enters the folder and lists it into `files` and `folders` (Files/Folders, or a scan's
// own lists); the caller comes back.
void TVesk::ScanListing(const std::string& folder, TVeskFileInfoList& files, TVeskFileInfoList& folders,
                        bool* refused) {
    Busy = true;
    stepDone_ = false;
    scanAborted_ = false;
    success_ = true; // before the send, which lets an Abort or a failure clear it
    SendCommand("CWD " + folder, {&TVesk::StepDirectory, "StepDirectory"});
    if (!PumpUntilFlag(stepDone_)) return;
    if (refused) *refused = !success_ && Connected && !scanAborted_;
    if (success_ && Connected) {
        listingDone_ = false;
        operation_ = Operation::Scan;
        StartListing();
        auto alive = alive_;
        platform::PumpUntil([&] { return !*alive || listingDone_ || scanAborted_ || !Connected; });
        if (!*alive) return;
        TakeParsedListing(files, folders);
    } else {
        Ready();
    }
}

void TVesk::AddScanEntries(ScanResult& scan, const std::string& folder, const std::string& localFolder,
                           const TVeskFileInfoList& folders, const TVeskFileInfoList& files) const {
    scan.EnteredFolder = CurrentDirectory;
    auto add = [&](const TVeskFileInfoList& list, const char* kind) {
        for (int i = 0; i < list.Count; ++i) {
            const std::string& size = list.Text(i, colSize);
            scan.Names.push_back(list.Name(i));
            scan.Sizes.push_back(size == "ftp" ? std::string("0") : size);
            scan.RemoteFolders.push_back(folder);
            scan.LocalFolders.push_back(localFolder);
            scan.Kinds.emplace_back(kind);
        }
    };
    add(folders, "Dir");
    add(files, "File");
}

void TVesk::ScanDirectory(const std::string& folder, const std::string& localFolder,
                          const std::string& backFolder, ScanResult& result) {
    auto alive = alive_;
    scan_ = ScanResult{};
    result.Done = false;
    ScanListing(folder, Files, Folders);
    if (!*alive) return;
    if (success_ && Connected && !scanAborted_) {
        AddScanEntries(scan_, folder, localFolder, Folders, Files);
        scan_.Folders = Folders;
        scan_.Files = Files;
    }
    stepDone_ = false;
    SendCommand("CWD " + backFolder, {&TVesk::StepDirectory, "StepDirectory"});
    if (!PumpUntilFlag(stepDone_)) return;
    scan_.Done = success_;
    result = scan_;
    if (success_) {
        operation_ = Operation::None;
        Busy = false;
    } else {
        Ready();
    }
}

// The busy test of a scan aside, which raises no busy event. A keep-alive in flight is
// not an operation: its reply is waited for (at most the idle time-out).
bool TVesk::ScanAsideTest() {
    if (Connected && Busy && operation_ == Operation::Noop) {
        auto alive = alive_;
        const std::uint64_t limit = IdleTimeout > 0 ? static_cast<std::uint64_t>(IdleTimeout) * SecondMs : 0;
        platform::PumpUntil([&] { return !*alive || !Busy || !Connected; }, limit);
        if (!*alive) return false;
    }
    if (!Connected) {
        ReportInfo(FtpInfo::ftpServerDisconnected, std::string(kTextNotConnected));
        return false;
    }
    if (Busy) {
        ReportInfo(FtpInfo::ftpAlreadyBusy);
        return false;
    }
    Busy = true;
    StopKeepAlive();
    lastError_ = FtpError::ftpNone;
    return true;
}

// The scan's steps end with ready notifications like any command; with completion
// reporting off they neither clear Busy nor raise OnFtpReady, so the browsing side sees
// nothing of the scan but its errors, and a transfer timer sees the engine busy. Abort
// stops it after the step in progress (a listing runs to its end): every reply it is
// owed is taken before it goes back, and the way back is not cut short.
bool TVesk::ScanDirectoryAside(const std::string& folder, const std::string& localFolder,
                               const std::string& backFolder, ScanResult& result) {
    result = ScanResult{};
    if (!ScanAsideTest()) return false;
    auto alive = alive_;
    operation_ = Operation::Scan;
    reportCompletion_ = false;
    scanAside_ = true;
    ScanResult scan;
    ScanListing(folder, scan.Files, scan.Folders, &scan.Refused);
    if (!*alive) return false;
    if (scanAborted_) platform::PumpUntil([&] { return !*alive || !handler_.step || !Connected; });
    if (!*alive) return false;
    if (success_ && Connected && !scanAborted_) {
        AddScanEntries(scan, folder, localFolder, scan.Folders, scan.Files);
    } else { // a part of a listing is no answer
        scan.Files.Clear();
        scan.Folders.Clear();
    }
    scan.Done = success_ && Connected && !scanAborted_;
    operation_ = Operation::None;
    if (Connected) {
        stepDone_ = false;
        success_ = true;
        SendCommand("CWD " + backFolder, {&TVesk::StepDirectory, "StepDirectory"});
        if (!PumpUntilFlag(stepDone_)) return false;
        scan.Done = scan.Done && success_ && Connected;
    }
    platform::PumpUntil([&] { return !*alive || readyQueued_ == 0; });
    if (!*alive) return false;
    scanAside_ = false;
    reportCompletion_ = true;
    operation_ = Operation::None;
    Busy = false;
    if (Connected)
        StartKeepAlive();
    else
        Ready(); // the session end's own ready, held back while the scan ran
    result = std::move(scan);
    return result.Done;
}

bool TVesk::GetFileInfo(const std::string& folder, const std::string& name, const std::string& backFolder,
                        VeskFileInfo& entry) {
    auto alive = alive_;
    bool found = false;
    ScanListing(folder, Files, Folders);
    if (!*alive) return false;
    if (success_ && Connected && !scanAborted_) {
        entry.Name.clear();
        for (const TVeskFileInfoList* list : {&Files, &Folders})
            for (int i = 0; i < list->Count; ++i)
                if (list->Name(i) == name) {
                    list->GetEntry(i, entry);
                    found = true;
                }
    }
    stepDone_ = false;
    SendCommand("CWD " + backFolder, {&TVesk::StepDirectory, "StepDirectory"});
    if (!PumpUntilFlag(stepDone_)) return false;
    if (success_) {
        operation_ = Operation::None;
        Busy = false;
    } else {
        Ready();
    }
    return found;
}

} // namespace corvane
