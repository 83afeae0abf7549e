// Folder commands, listings and the two looks into a folder the transfer side needs.
// SFTP has no working folder on the server: CurrentDirectory is ours, every name is
// made absolute against it, and a change of folder is REALPATH and STAT (a folder?).
// A listing reads the folder to its end, then settles every link with STAT (its kind)
// and READLINK (its target), all in flight at once. The scan and the entry lookup wait
// inside the call, letting the event loop run, as the FTP engine's do.
#include <algorithm>
#include <cstdio>

#include "engine/sftp/SftpSession.h"
#include "listing/ListCache.h"
#include "listing/ListLinks.h"
#include "listing/ListText.h"
#include "platform/EventLoop.h"

namespace corvane {

using namespace sftp;

// --- Folder ---

void TSftpSession::ChangeDirectory(const std::string& dir) {
    // BusyTest gates the command. The reply handler keeps its own copy of `asked` so that an error
    // can name the folder that was requested.
    if (!BusyTest()) return;
    operation_ = opChangeDir;
    const std::string asked = Resolve(dir);
    Call(
        kRealpath, [&](PacketWriter& w) { w.Str(asked); },
        [this, asked](Reply& reply) { DirectoryChosen(reply, asked); });
}

void TSftpSession::ChangeToParent() {
    if (!BusyTest()) return;
    operation_ = opChangeDir;
    // An unknown current folder counts as the root. ParentPath("/home/u") gives "/home", and
    // ParentPath("/") gives "/", so at the root the command re-enters the root.
    const std::string asked = ParentPath(CurrentDirectory.empty() ? std::string("/") : CurrentDirectory);
    Call(
        kRealpath, [&](PacketWriter& w) { w.Str(asked); },
        [this, asked](Reply& reply) { DirectoryChosen(reply, asked); });
}

// The server's name for the folder, then whether it is one: a file is no folder to enter.
void TSftpSession::DirectoryChosen(Reply& reply, const std::string& asked) {
    // A usable REALPATH answer is a NAME reply with a count of at least one; U32 consumes that
    // count, so Str below reads the first name. Any listener run by ReportStatus may end the
    // session, so the local copy of the flag is read before Ready is called.
    if (reply.type != kName || reply.body.U32() < 1) {
        auto alive = alive_;
        ReportStatus(reply, asked, FtpError::ftpPermissionDenied);
        if (*alive) Ready();
        return;
    }
    const std::string path(reply.body.Str());
    Call(
        kStat, [&](PacketWriter& w) { w.Str(path); },
        [this, path](Reply& stat) {
            auto alive = alive_;
            // Only a STAT that carries permission bits and shows a non-folder is refused;
            // attributes without permissions are taken as a folder.
            if (stat.type != kAttrs) {
                ReportStatus(stat, path, FtpError::ftpPermissionDenied);
            } else if (const Attributes attrs = stat.body.Attrs();
                       attrs.HasPermissions() && !attrs.IsFolder()) {
                lastReply_ = "Not a folder: " + DisplayName(path);
                ReportError(FtpError::ftpPermissionDenied, lastReply_);
            } else {
                // CurrentDirectory changes only here, so a refused change keeps the old folder.
                CurrentDirectory = path;
            }
            if (*alive) Ready();
        });
}

void TSftpSession::MakeDirectory(const std::string& name) {
    if (!BusyTest()) return;
    SimpleCommand(opMakeDir, kMkdir, Resolve(name));
}

void TSftpSession::RemoveDirectory(const std::string& name) {
    if (name.empty() || !BusyTest()) return;
    // The path is kept in a member because StatusStep needs it after the reply arrives, to delete
    // that folder's cache files.
    removedPath_ = Resolve(name);
    SimpleCommand(opRemoveDir, kRmdir, removedPath_);
}

void TSftpSession::DeleteFile(const std::string& name) {
    if (name.empty() || !BusyTest()) return;
    SimpleCommand(opDelete, kRemove, Resolve(name));
}

void TSftpSession::SimpleCommand(int operation, PacketType type, const std::string& path) {
    operation_ = operation;
    Call(
        type,
        [&](PacketWriter& w) {
            w.Str(path);
            // MKDIR requires an attribute block; an empty one writes only a zero flags word, so
            // the server applies its own defaults.
            if (type == kMkdir) w.Attrs({});
        },
        [this, path](Reply& reply) { StatusStep(reply, path); });
}

void TSftpSession::StatusStep(Reply& reply, const std::string& path) {
    // The status code is read from a copy of the reader, so ReportStatus still receives the body
    // unread.
    PacketReader peek = reply.body;
    if (reply.type != kStatus || peek.U32() != kOk) {
        auto alive = alive_;
        ReportStatus(reply, path);
        // If the session ended during the report, nothing more is touched, not even Ready.
        if (!*alive) return;
    } else if (operation_ == opRemoveDir) {
        // After a successful RMDIR, both cache files of the removed folder are deleted (the
        // folders one and the files one). A missing file makes std::remove fail, and that result
        // is ignored.
        for (bool folders : {true, false})
            std::remove(CacheFileName(host_, Username, removedPath_, folders, CachePort()).c_str());
    }
    Ready();
}

void TSftpSession::CompleteDirectoryCommand() {
    // The operation is read and reset before Raise, so a listener that starts another command
    // during the notification finds no operation pending.
    const int operation = operation_;
    operation_ = opNone;
    switch (operation) {
    case opChangeDir:
        return Raise(ntDirectoryChanged);
    case opMakeDir:
        return Raise(ntDirectoryCreated);
    case opRemoveDir:
        return Raise(ntDirectoryDeleted);
    default:
        return Raise(ntFileDeleted);
    }
}

void TSftpSession::ChangeModeNumber(const std::string& name, unsigned mode) {
    if (!BusyTest()) return;
    operation_ = opMode;
    const std::string path = Resolve(name);
    Attributes attrs;
    attrs.flags = kAttrPermissions;
    // Only the permission, setuid, setgid and sticky bits are sent, and the file-type bits are
    // dropped: 0100644 becomes 0644. Only kAttrPermissions is set, so SETSTAT leaves size, owner
    // and times alone.
    attrs.permissions = mode & 07777u;
    Call(
        kSetstat, [&](PacketWriter& w) { w.Str(path).Attrs(attrs); },
        [this, path](Reply& reply) { StatusStep(reply, path); });
}

// --- Renames ---

// posix-rename replaces an existing target as rename(2) does; plain SFTP v3 RENAME
// refuses one, which is not what a move onto a stale copy means.
void TSftpSession::RenameRequest(const std::string& from, const std::string& to, Continuation next) {
    // The extension is named in an EXTENDED request. This branch writes its own trace line, in the
    // same RENAME form with both display names.
    if (posixRename_) {
        Call(
            kExtended, [&](PacketWriter& w) { w.Str("posix-rename@openssh.com").Str(from).Str(to); },
            std::move(next), false);
        ReportInfo(FtpInfo::ftpTraceOut, "RENAME " + DisplayName(from) + " " + DisplayName(to));
        return;
    }
    Call(
        kRename, [&](PacketWriter& w) { w.Str(from).Str(to); }, std::move(next));
}

void TSftpSession::Rename(const std::string& oldName, const std::string& newName) {
    // An empty name, or a name identical to the new one, returns with no request, no Ready and no
    // notification. The comparison is made before Resolve, so "a" and "/cur/a" count as different.
    if (oldName.empty() || oldName == newName || !BusyTest()) return;
    operation_ = opRename;
    const std::string from = Resolve(oldName);
    RenameRequest(from, Resolve(newName), [this, from](Reply& reply) { StatusStep(reply, from); });
}

void TSftpSession::MoveFiles(const std::vector<std::string>& names, const std::string& targetFolder) {
    // An empty list or an empty target returns without marking the session busy.
    if (names.empty() || targetFolder.empty()) return;
    if (!BusyTest()) return;
    operation_ = opBatchRename;
    batchFrom_.clear();
    batchTo_.clear();
    batchNext_ = 0;
    const std::string folder = Resolve(targetFolder);
    for (const std::string& name : names) {
        batchFrom_.push_back(Resolve(name));
        // Each item keeps its last name under the target: "/x/a.txt" moved to "/y" becomes
        // "/y/a.txt".
        batchTo_.push_back(JoinPath(folder, BaseName(name)));
    }
    NextBatchRename();
}

// Every item is tried; each refusal is reported, and the batch ends once.
void TSftpSession::NextBatchRename() {
    // The chain stops as soon as operation_ no longer marks a batch.
    if (operation_ != opBatchRename) return;
    // Ready is called once, after the last item's reply, whatever the individual outcomes.
    if (batchNext_ >= batchFrom_.size()) return Ready();
    // The index advances before the request goes out, so the reply's recursive call picks up the
    // next item. Each reply handler carries its own source path for error reports.
    const std::size_t i = batchNext_++;
    RenameRequest(batchFrom_[i], batchTo_[i], [this, from = batchFrom_[i]](Reply& reply) {
        auto alive = alive_;
        PacketReader peek = reply.body;
        // A refused item is reported, and the chain still moves on to the next one.
        if (reply.type != kStatus || peek.U32() != kOk) ReportStatus(reply, from);
        if (*alive) NextBatchRename();
    });
}

void TSftpSession::CompleteRename() {
    operation_ = opNone;
    Raise(ntFileRenamed);
}

// --- Listings ---

void TSftpSession::Refresh() {
    // Busy is checked before the cache, so a cached listing cannot complete over a command that is
    // still running.
    if (Busy) {
        ReportInfo(FtpInfo::ftpAlreadyBusy);
        return;
    }
    // The cache is used only if both files (folders and files) read within CacheExpire; if either
    // one fails, the listing comes from the server. With FromCache set, CompleteListing neither
    // takes a listing nor rewrites the cache.
    if (Cache && Connected && LoggedIn) {
        TVeskFileInfoList folders, files;
        if (ReadCacheFile(CacheFileName(host_, Username, CurrentDirectory, true, CachePort()), folders,
                          CacheExpire) &&
            ReadCacheFile(CacheFileName(host_, Username, CurrentDirectory, false, CachePort()), files,
                          CacheExpire)) {
            operation_ = opList;
            Folders = std::move(folders);
            Files = std::move(files);
            FromCache = true;
            return Ready();
        }
    }
    if (!BusyTest()) return;
    operation_ = opList;
    FromCache = false;
    auto alive = alive_;
    ReportInfo(FtpInfo::ftpStartListing);
    if (!*alive) return;
    // startTick_ is a member because the finishing callback reads it to set TransferMilliseconds.
    startTick_ = platform::TickMs();
    ListFolder(CurrentDirectory, [this, alive] {
        TransferMilliseconds = platform::TickMs() - startTick_;
        ReportInfo(FtpInfo::ftpDirectoryRefresh);
        // Each report can end the session, so the flag is checked again before every further step.
        if (*alive) ReportInfo(FtpInfo::ftpTransferDone);
        if (*alive) Ready();
    });
}

// A listing that failed or was cut hands nothing over: Files and Folders keep theirs.
void TSftpSession::CompleteListing() {
    operation_ = opNone;
    // Only a network listing that reached its end without failing replaces Files and Folders and
    // rewrites both cache files.
    if (!FromCache && listing_ && listing_->done && !listing_->failed) {
        TakeListing(Files, Folders);
        WriteCacheFile(CacheFileName(host_, Username, CurrentDirectory, true, CachePort()), Folders);
        WriteCacheFile(CacheFileName(host_, Username, CurrentDirectory, false, CachePort()), Files);
    }
    // The listing state is dropped in every case, so reply handlers still in flight see no
    // listing_ and return.
    listing_.reset();
    Raise(ntListingDone);
}

void TSftpSession::ListFolder(const std::string& path, std::function<void()> then) {
    listing_ = std::make_unique<Listing>();
    listing_->path = path;
    listing_->then = std::move(then);
    Call(
        kOpendir, [&](PacketWriter& w) { w.Str(path); },
        [this, path](Reply& reply) {
            // Without listing_, the listing was dropped meanwhile and the reply is ignored.
            if (!listing_) return;
            // Any reply other than HANDLE is a refusal. The listing is marked failed and done, and
            // `then` still runs, so whoever waits on the listing finishes.
            if (reply.type != kHandle) {
                auto alive = alive_;
                ListingRefused(reply);
                if (!*alive || !listing_) return;
                listing_->failed = true;
                listing_->done = true;
                return listing_->then();
            }
            // The handle is kept for every READDIR and for the final CLOSE.
            listing_->handle = std::string(reply.body.Str());
            ReadDirectory();
        });
}

// The login lists its folder for the views; a folder it may not read is no failed login.
void TSftpSession::ListingRefused(Reply& reply) {
    // For the login's own listing, a refusal is only an info line: the status text plus the
    // folder. A reply that is not STATUS counts as kBadMessage.
    if (!listingFromLogin_) return ReportStatus(reply, listing_->path, FtpError::ftpPermissionDenied);
    const std::uint32_t code = reply.type == kStatus ? reply.body.U32() : kBadMessage;
    ReportInfo(FtpInfo::ftpStatus, StatusText(code) + ": " + DisplayName(listing_->path));
}

void TSftpSession::ReadDirectory() {
    Call(
        kReaddir, [&](PacketWriter& w) { w.Str(listing_->handle); },
        [this](Reply& reply) { ListingEntries(reply); }, false);
}

void TSftpSession::ListingEntries(Reply& reply) {
    if (!listing_) return;
    auto alive = alive_;
    if (reply.type == kName) {
        // The loop ends after `count` entries or at the first short read, whichever comes first.
        const std::uint32_t count = reply.body.U32();
        for (std::uint32_t i = 0; i < count && reply.body.Ok(); ++i) {
            std::string name(reply.body.Str());
            const std::string_view longName = reply.body.Str();
            const Attributes attrs = reply.body.Attrs();
            // An entry whose fields ran past the end is dropped. The check after the loop then
            // marks the whole listing failed.
            if (!reply.body.Ok()) break;
            if (name == "." || name == ".." || name.empty()) continue;
            if (!longName.empty()) {
                ReportInfo(FtpInfo::ftpDataTrace, std::string(longName));
                if (!*alive || !listing_) return;
            }
            VeskFileInfo entry;
            entry.Name = std::move(name);
            // Without permission bits the attribute text is ten dashes. Otherwise it is ModeText's
            // form, for example "drwxr-xr-x".
            entry.Attrib = attrs.HasPermissions() ? ModeText(attrs.permissions) : std::string("----------");
            entry.DateTime = (attrs.flags & kAttrTimes) ? UnixTimeToText(std::to_string(attrs.mtime))
                                                        : std::string(kUnreadableDate);
            entry.Size = std::to_string(attrs.HasSize() ? attrs.size : 0);
            // Owner and group come from the longname. Only when it yields no owner and the
            // attributes carry ids are the numeric uid and gid used.
            LongNameOwners owners = OwnersFromLongName(longName);
            if (owners.owner.empty() && (attrs.flags & kAttrUidGid)) {
                owners.owner = std::to_string(attrs.uid);
                owners.group = std::to_string(attrs.gid);
            }
            entry.Owner = std::move(owners.owner);
            entry.Group = std::move(owners.group);
            // Links are set aside until STAT and READLINK settle their kind and target.
            if (attrs.IsLink()) {
                listing_->links.push_back(std::move(entry));
            } else {
                (attrs.IsFolder() ? listing_->folders : listing_->files).Add(entry);
            }
        }
        if (!reply.body.Ok()) {
            ReportError(FtpError::ftpProtocolError, "The server sent a listing that cannot be read");
            if (!*alive || !listing_) return;
            listing_->failed = true;
        } else if (!scanAborted_ || operation_ != opScan) {
            return ReadDirectory();
        }
    } else {
        PacketReader peek = reply.body;
        // A STATUS of kEof is the normal end. Any other reply fails the listing.
        if (reply.type != kStatus || peek.U32() != kEof) {
            ListingRefused(reply);
            if (!*alive || !listing_) return;
            listing_->failed = true;
        }
    }
    // CLOSE is sent without waiting for its answer; link resolution starts at once.
    Call(
        kClose, [&](PacketWriter& w) { w.Str(listing_->handle); }, [](Reply&) {}, false);
    ResolveLinks();
}

// Each link: STAT says what it leads to (a broken one is a file), READLINK where.
void TSftpSession::ResolveLinks() {
    // Every link is owed two replies, one from STAT and one from READLINK: 3 links make 6. Every
    // link starts as not a folder.
    listing_->linkIsFolder.assign(listing_->links.size(), false);
    listing_->linksOwed = static_cast<int>(listing_->links.size()) * 2;
    // With no links, or after a failure, nothing is owed, and LinkSettled finishes the listing
    // right away.
    if (listing_->linksOwed == 0 || listing_->failed) {
        listing_->linksOwed = 0;
        return LinkSettled();
    }
    for (std::size_t i = 0; i < listing_->links.size(); ++i) {
        const std::string path = JoinPath(listing_->path, listing_->links[i].Name);
        Call(
            kStat, [&](PacketWriter& w) { w.Str(path); },
            [this, i](Reply& reply) {
                if (!listing_) return;
                // A failed STAT leaves the flag false, so a broken link is listed as a file.
                if (reply.type == kAttrs) listing_->linkIsFolder[i] = reply.body.Attrs().IsFolder();
                LinkSettled();
            },
            false);
        Call(
            kReadlink, [&](PacketWriter& w) { w.Str(path); },
            [this, i](Reply& reply) {
                if (!listing_) return;
                // A readable target is shown as "-> target". If READLINK fails, only "->" is
                // shown.
                if (reply.type == kName && reply.body.U32() >= 1)
                    listing_->links[i].SymbolLink = "-> " + std::string(reply.body.Str());
                else
                    listing_->links[i].SymbolLink = "->";
                LinkSettled();
            },
            false);
    }
}

void TSftpSession::LinkSettled() {
    // Each reply lowers the count, and only the one that brings it to zero goes on. A direct call
    // with nothing owed goes straight through. With 6 owed, the first five replies return here.
    if (listing_->linksOwed > 0 && --listing_->linksOwed > 0) return;
    const std::string folder = JoinPath(listing_->path, "");
    for (std::size_t i = 0; i < listing_->links.size(); ++i) {
        VeskFileInfo& link = listing_->links[i];
        // A link STAT reports as a folder is still filed among the files when LinkTakenAsFile says
        // so for its path.
        const bool asFile = LinkTakenAsFile(JoinPath(listing_->path, link.Name));
        (listing_->linkIsFolder[i] && !asFile ? listing_->folders : listing_->files).Add(link);
    }
    listing_->links.clear();
    listing_->done = true;
    // `then` is moved out first because it may end up resetting listing_; the callable it holds
    // must live on while it runs.
    auto then = std::move(listing_->then);
    then();
}

void TSftpSession::TakeListing(TVeskFileInfoList& files, TVeskFileInfoList& folders) {
    files = std::move(listing_->files);
    folders = std::move(listing_->folders);
    // Clear puts the moved-from lists in a known empty state.
    listing_->files.Clear();
    listing_->folders.Clear();
}

// --- The looks aside ---

bool TSftpSession::ScanAsideTest() {
    // Unlike BusyTest, this sets Busy itself and clears lastError_. The caller must end the busy
    // state, either directly or through Ready.
    if (!Connected || !LoggedIn) {
        ReportInfo(FtpInfo::ftpServerDisconnected, std::string(kTextNotConnected));
        return false;
    }
    if (Busy) {
        ReportInfo(FtpInfo::ftpAlreadyBusy);
        return false;
    }
    Busy = true;
    lastError_ = FtpError::ftpNone;
    return true;
}

// Lists `folder` (made absolute) into the given lists, waiting here; false when it
// could not. `refused`: the server refused the folder (not a lost connection).
bool TSftpSession::ListAside(const std::string& folder, TVeskFileInfoList& files, TVeskFileInfoList& folders,
                             std::string& entered, bool& refused) {
    // The caller's operation is saved and restored afterwards. opScan lets ListingEntries honour
    // scanAborted_.
    auto alive = alive_;
    const int operation = operation_;
    operation_ = opScan;
    scanAborted_ = false;
    success_ = true;
    refused = false;
    bool named = false, listed = false;
    const std::string asked = Resolve(folder);
    Call(
        kRealpath, [&](PacketWriter& w) { w.Str(asked); },
        [&, alive](Reply& reply) {
            if (reply.type == kName && reply.body.U32() >= 1)
                entered = std::string(reply.body.Str());
            else
                ReportStatus(reply, asked, FtpError::ftpPermissionDenied);
            named = true;
        });
    platform::PumpUntil([&] { return !*alive || named || !Connected; });
    if (!*alive) return false;
    // The folder is listed only if REALPATH gave a name and nothing went wrong meanwhile.
    if (success_ && Connected && !scanAborted_) {
        ListFolder(entered, [&] { listed = true; });
        platform::PumpUntil([&] { return !*alive || listed || !Connected; });
        if (!*alive) return false;
    }
    // Success needs every condition. `refused` is true only when the connection is still up and no
    // abort happened, yet the listing still failed; a dropped connection leaves it false.
    const bool ok = success_ && Connected && listed && listing_ && !listing_->failed && !scanAborted_;
    refused = Connected && !scanAborted_ && !ok;
    if (ok) TakeListing(files, folders);
    listing_.reset();
    operation_ = operation;
    return ok;
}

bool TSftpSession::ScanDirectoryAside(const std::string& folder, const std::string& localFolder,
                                      const std::string&, ScanResult& result) {
    // The result is cleared first, so every false return leaves an empty result.
    result = ScanResult{};
    if (!ScanAsideTest()) return false;
    auto alive = alive_;
    ScanResult scan;
    std::string entered;
    const bool ok = ListAside(folder, scan.Files, scan.Folders, entered, scan.Refused);
    if (!*alive) return false;
    if (ok) {
        scan.EnteredFolder = entered;
        // Each entry becomes one row across the parallel vectors, folders first and then files.
        // The remote folder is recorded as passed in, not as entered.
        auto add = [&](const TVeskFileInfoList& list, const char* kind) {
            for (int i = 0; i < list.Count; ++i) {
                scan.Names.push_back(list.Name(i));
                scan.Sizes.push_back(list.Text(i, colSize));
                scan.RemoteFolders.push_back(folder);
                scan.LocalFolders.push_back(localFolder);
                scan.Kinds.emplace_back(kind);
            }
        };
        add(scan.Folders, "Dir");
        add(scan.Files, "File");
    }
    scan.Done = ok;
    Busy = false; // a session end on the way posted its own ready
    result = std::move(scan);
    return result.Done;
}

bool TSftpSession::GetFileInfo(const std::string& folder, const std::string& name, const std::string&,
                               VeskFileInfo& entry) {
    if (!ScanAsideTest()) return false;
    auto alive = alive_;
    TVeskFileInfoList files, folders;
    std::string entered;
    bool refused = false;
    const bool ok = ListAside(folder, files, folders, entered, refused);
    if (!*alive) return false;
    bool found = false;
    if (ok) {
        // Files are searched first and then folders. The last entry with that name wins, so a
        // folder overrides a file of the same name.
        for (const TVeskFileInfoList* list : {&files, &folders})
            for (int i = 0; i < list->Count; ++i)
                if (list->Name(i) == name) {
                    list->GetEntry(i, entry);
                    found = true;
                }
        // A completed look ends the busy state directly, without Ready, whether or not the name
        // was found.
        Busy = false;
    } else if (Connected) {
        // A failure while still connected ends the busy state through Ready.
        Ready();
    }
    return found;
}

} // namespace corvane
