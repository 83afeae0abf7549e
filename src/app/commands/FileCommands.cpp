// The remote file commands and the queue they wait in. A command is a start function
// that calls the engine, and the sign that the call is over: the completion event of
// its operation, the reply to a mode change, or the next turn of the event loop for a
// lookup that waited inside the call. The queue starts the next command only when the
// engine is idle and the last one is over, so commands never share the control
// connection (a mode change, which the engine sends without its busy test, included).
#include "app/commands/FileCommands.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <utility>

#include "app/Latin1Text.h"
#include "app/dialogs/atribut.h"
#include "app/transfers/DirectSave.h"
#include "controls/FtpListView.h"
#include "controls/FtpListViewTypes.h"
#include "controls/FtpMsg.h"
#include "controls/FtpTreeView.h"
#include "engine/ftp/Ftp.h"
#include "engine/ftp/FtpFraming.h"
#include "engine/session/EngineEvents.h"
#include "listing/IndexFile.h"
#include "platform/Folders.h"

namespace corvane {

namespace {

// Server or typed text for a dialog or a log line: line breaks spelt out too, so that no
// name can pass for a line of its own.
QString Bytes(const std::string& bytes) {
    return ShownName(bytes);
}

std::string LastSegment(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// So many names fit a confirmation; the rest are counted.
constexpr std::size_t kNamesShown = 15;

} // namespace

TFileCommands::TFileCommands(TActiveSession& session, TVeskListView* list, TVeskTreeView* tree,
                             TVeskMessenger* log, TAtrib* atrib, QObject* parent)
    : TRemoteCommands(session, list, tree, parent), events_(&session.Events()), log_(log), atrib_(atrib),
      idlePoll_(new QTimer(this)) {
    dragKey_ = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    NewDirectSaveProperty = &TDirectSaveProperty::OfDisplay;
    // A scan or lookup of the transfer side ends without any event: while commands wait
    // on a busy engine, it is looked at now and then as well.
    idlePoll_->setInterval(200);
    connect(idlePoll_, &QTimer::timeout, this, &TFileCommands::Pump);
    if (engine_) listFolder_ = engine_->CurrentDirectory;
    if (events_) {
        connect(events_, &EngineEvents::Notified, this, &TFileCommands::Notified);
        connect(events_, &EngineEvents::Settled, this, [this](bool succeeded) {
            if (running_ && (running_->ends == kModeReply || running_->ends == kSettled)) Finish(succeeded);
            PumpSoon();
        });
        connect(events_, &EngineEvents::Error, this, [this] {
            if (running_) runningFailed_ = true;
        });
        // A refusal comes inside the call that was refused.
        connect(events_, &EngineEvents::Info, this, [this](FtpInfo code, const std::string&) {
            if (starting_ && (code == FtpInfo::ftpAlreadyBusy || code == FtpInfo::ftpServerDisconnected))
                Finish(false);
        });
        connect(events_, &EngineEvents::FtpQuit, this, &TFileCommands::SessionEnded);
    }
    if (atrib_) connect(atrib_, &TAtrib::ChangeModeRequested, this, &TFileCommands::SendMode);
    HookViews();
}

TFileCommands::~TFileCommands() {
    if (list_) list_->OnFileDropped = nullptr;
    if (tree_) tree_->OnFileDropped = nullptr;
}

bool TFileCommands::Available(TRemoteCommand command) const {
    switch (command) {
    case TRemoteCommand::Rename:
    case TRemoteCommand::Delete:
    case TRemoteCommand::NewFolder:
    case TRemoteCommand::Properties:
    case TRemoteCommand::CopyFtpUrl:
    case TRemoteCommand::CopyLocation:
    case TRemoteCommand::TreeRename:
    case TRemoteCommand::TreeDelete:
    case TRemoteCommand::TreeNewFolder:
    case TRemoteCommand::TreeCopyFtpUrl:
    case TRemoteCommand::TreeCopyLocation:
    case TRemoteCommand::GetDescriptions:
        return true;
    default:
        return TRemoteCommands::Available(command);
    }
}

void TFileCommands::Run(TRemoteCommand command) {
    if (!engine_ || !Available(command)) return;
    switch (command) {
    case TRemoteCommand::Rename:
        return StartListRename();
    case TRemoteCommand::Delete:
        return DeleteSelection();
    case TRemoteCommand::NewFolder:
        return NewFolder(false);
    case TRemoteCommand::Properties:
        return ShowProperties();
    case TRemoteCommand::CopyFtpUrl:
    case TRemoteCommand::CopyLocation:
    case TRemoteCommand::TreeCopyFtpUrl:
    case TRemoteCommand::TreeCopyLocation:
        return CopyAddress(command);
    case TRemoteCommand::GetDescriptions:
        return GetDescriptions();
    case TRemoteCommand::TreeRename:
        return StartTreeRename();
    case TRemoteCommand::TreeDelete:
        return DeleteTreeNode();
    case TRemoteCommand::TreeNewFolder:
        return NewFolder(true);
    default:
        return TRemoteCommands::Run(command);
    }
}

// --- The queue --------------------------------------------------------------------------

int TFileCommands::Waiting() const {
    return static_cast<int>(queue_.size()) + (running_ ? 1 : 0);
}

void TFileCommands::Enqueue(Pending pending) {
    queue_.push_back(std::move(pending));
    Pump();
}

// Queued behind whatever the engine has posted already, so its own late notifications
// are seen before the next command starts.
void TFileCommands::PumpSoon() {
    if (pumpPosted_) return;
    pumpPosted_ = true;
    QMetaObject::invokeMethod(this, &TFileCommands::Pump, Qt::QueuedConnection);
}

void TFileCommands::Pump() {
    pumpPosted_ = false;
    if (starting_ || running_) return;
    if (queue_.empty()) {
        idlePoll_->stop();
        return;
    }
    if (!engine_ || !engine_->Connected) {
        SessionEnded();
        return;
    }
    if (engine_->Busy) {
        if (!idlePoll_->isActive()) idlePoll_->start();
        return;
    }
    idlePoll_->stop();
    running_ = std::make_unique<Pending>(std::move(queue_.front()));
    queue_.pop_front();
    const std::uint64_t run = ++runs_;
    runningFailed_ = false;
    endedEarly_.reset();
    QPointer<TFileCommands> self(this);
    starting_ = true;
    bool started = false;
    try {
        started = running_->start();
    } catch (const std::exception& e) {
        if (self) LogLine(Text("The command failed: ") + QString::fromUtf8(e.what()), true);
    }
    if (!self) return; // the window went while the engine let the event loop run
    starting_ = false;
    if (run != runs_) { // the session ended meanwhile
        running_.reset();
        return;
    }
    if (!started) {
        running_.reset();
        PumpSoon();
    } else if (endedEarly_) {
        Finish(*endedEarly_);
    } else if (running_->ends == kNextTurn) {
        QMetaObject::invokeMethod(
            this,
            [this, run] {
                if (running_ && run == runs_) Finish(!runningFailed_);
            },
            Qt::QueuedConnection);
    }
}

void TFileCommands::Notified(int number) {
    if (!running_) return;
    if (number == running_->ends) Finish(!runningFailed_);
    if (number == ntAborted) Finish(false); // an aborted batch may raise nothing else
}

void TFileCommands::Finish(bool succeeded) {
    if (!running_) return;
    if (starting_) {
        endedEarly_ = succeeded;
        return;
    }
    const std::unique_ptr<Pending> done = std::move(running_);
    if (done->settled) {
        try {
            done->settled(succeeded);
        } catch (...) {
        }
    }
    PumpSoon();
}

void TFileCommands::SessionEnded() {
    ++runs_;
    if (!starting_) running_.reset(); // a start function still running owns itself until it returns
    idlePoll_->stop();
    dragged_ = {};
    if (queue_.empty()) return;
    QStringList dropped;
    for (const Pending& pending : queue_)
        dropped.append(QString::fromStdString(pending.what));
    LogLine(Text("Not sent, the connection ended: ") + dropped.join(Text(", ")), true);
    queue_.clear();
}

std::string TFileCommands::JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || (!name.empty() && name.front() == '/')) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string TFileCommands::PathIn(const std::string& folder, const std::string& name) const {
    if (!engine_ || engine_->CurrentDirectory == folder) return name;
    return JoinPath(folder, name);
}

bool TFileCommands::TypedName(const QString& typed, std::string& name) {
    name = typed.toStdString();
    if (FitsOneLine(name)) return true;
    LogLine(QString::fromLatin1(kTextInvalidName.data(), static_cast<qsizetype>(kTextInvalidName.size())) +
                Text(": ") + Bytes(name),
            true);
    return false;
}

void TFileCommands::LogLine(const QString& line, bool error) {
    if (log_) log_->ShowLine(line, error ? TMessageType::msgError : TMessageType::msgStatus);
}

QWidget* TFileCommands::DialogParent() const {
    return list_ ? list_->window() : nullptr;
}

// --- Rename -----------------------------------------------------------------------------

// The row a command on "the selected entry" means: the current row when it is a selected
// entry, else the first selected entry; -1 when no folder or file is selected.
int TFileCommands::SelectedEntryRow() const {
    if (!list_) return -1;
    const auto entry = [this](int row) {
        const TVeskRowKind kind = list_->RowKind(row);
        return kind == TVeskRowKind::rkFolder || kind == TVeskRowKind::rkFile;
    };
    const QModelIndex current = list_->CurrentView()->currentIndex();
    if (current.isValid() && entry(current.row()) &&
        list_->SelectionModel()->isRowSelected(current.row(), QModelIndex()))
        return current.row();
    int row = -1;
    for (const QModelIndex& index : list_->SelectionModel()->selectedRows())
        if (entry(index.row()) && (row < 0 || index.row() < row)) row = index.row();
    return row;
}

void TFileCommands::StartListRename() {
    if (const int row = SelectedEntryRow(); row >= 0) list_->EditRow(row);
}

void TFileCommands::ListNameEdited(const std::string& fromName, const QString& newName) {
    std::string to;
    if (!TypedName(newName, to) || to.empty() || to == fromName) return;
    const std::string folder = listFolder_;
    Enqueue({"rename",
             ntFileRenamed,
             [this, folder, fromName, to] {
                 engine_->Rename(PathIn(folder, fromName), PathIn(folder, to));
                 return true;
             },
             {}});
}

QTreeWidgetItem* TFileCommands::SiteNode() const {
    if (!tree_) return nullptr;
    QTreeWidgetItem* node = tree_->currentItem();
    if (!node || !node->parent()) return nullptr;
    QTreeWidgetItem* top = node;
    while (top->parent())
        top = top->parent();
    return top == tree_->CurrentSiteRoot() ? node : nullptr;
}

void TFileCommands::StartTreeRename() {
    if (QTreeWidgetItem* node = SiteNode()) tree_->editItem(node, 0);
}

void TFileCommands::TreeNodeEdited(const std::string& fromFolder, const std::string& toFolder) {
    // The edited node is the selected one; a node of another site is not this server's.
    QTreeWidgetItem* node = SiteNode();
    if (!node || tree_->NodeFolder(node) != fromFolder) return;
    const std::string newName = LastSegment(toFolder);
    std::string checked;
    if (!TypedName(QString::fromStdString(newName), checked)) return;
    Enqueue({"rename", ntFileRenamed,
             [this, fromFolder, toFolder] {
                 engine_->Rename(fromFolder, toFolder);
                 return true;
             },
             [this, fromFolder, newName](bool succeeded) {
                 if (succeeded && tree_) tree_->RenameFolderNode(fromFolder, newName);
             }});
}

// --- Delete -----------------------------------------------------------------------------

bool TFileCommands::ConfirmDelete(const std::vector<std::string>& names) {
    QString text = names.size() == 1 ? Text("Delete this entry?\n")
                                     : QStringLiteral("Delete these %1 entries?\n").arg(names.size());
    for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i)
        text += Text("\n") + Bytes(names[i]);
    if (names.size() > kNamesShown)
        text += QStringLiteral("\n... and %1 more").arg(names.size() - kNamesShown);
    QMessageBox box(QMessageBox::Question, Text("Delete"), text, QMessageBox::Yes | QMessageBox::No,
                    DialogParent());
    box.setObjectName(Text("DeleteConfirmation"));
    box.setTextFormat(Qt::PlainText); // names are the server's text, never markup
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TFileCommands::DeleteSelection() {
    if (!list_) return;
    // Copies: the confirmation lets the event loop run, and a refill may come.
    const std::vector<std::string> files = list_->SelectedFiles();
    const std::vector<std::string> folders = list_->SelectedFolders();
    if (files.empty() && folders.empty()) return;
    const std::string folder = listFolder_;
    std::vector<std::string> names = files;
    names.insert(names.end(), folders.begin(), folders.end());
    QPointer<TFileCommands> self(this);
    const bool confirmed = ConfirmDelete(names);
    if (!self || !confirmed) return;
    for (const std::string& name : files)
        Enqueue({"delete",
                 ntFileDeleted,
                 [this, folder, name] {
                     engine_->DeleteFile(PathIn(folder, name));
                     return true;
                 },
                 {}});
    for (const std::string& name : folders)
        Enqueue({"delete",
                 ntDirectoryDeleted,
                 [this, folder, name] {
                     engine_->RemoveDirectory(PathIn(folder, name));
                     return true;
                 },
                 {}});
}

void TFileCommands::DeleteTreeNode() {
    QTreeWidgetItem* node = SiteNode();
    if (!node) return;
    const std::string folder = tree_->NodeFolder(node);
    QPointer<TFileCommands> self(this);
    const bool confirmed = ConfirmDelete({folder});
    if (!self || !confirmed) return;
    Enqueue({"delete", ntDirectoryDeleted,
             [this, folder] {
                 engine_->RemoveDirectory(folder);
                 return true;
             },
             [this, folder](bool succeeded) {
                 if (!succeeded || !tree_) return;
                 QTreeWidgetItem* gone = tree_->FolderNode(folder);
                 if (gone && gone->parent()) delete gone;
             }});
}

// --- New folder -------------------------------------------------------------------------

void TFileCommands::NewFolder(bool inTree) {
    std::string parentFolder = listFolder_;
    if (inTree) {
        QTreeWidgetItem* node = SiteNode();
        if (!node) return;
        parentFolder = tree_->NodeFolder(node);
    }
    QPointer<TFileCommands> self(this);
    bool ok = false;
    const QString typed =
        QInputDialog::getText(DialogParent(), Text("Folder name"), Text("What is your folder name?"),
                              QLineEdit::Normal, QString(), &ok);
    if (!self || !ok || typed.isEmpty()) return;
    std::string name;
    if (!TypedName(typed, name)) return;
    Enqueue({"new folder",
             ntDirectoryCreated,
             [this, parentFolder, name, inTree] {
                 engine_->MakeDirectory(inTree ? JoinPath(parentFolder, name) : PathIn(parentFolder, name));
                 return true;
             },
             {}});
}

// --- Descriptions ---------------------------------------------------------------------

// The index file goes to a private folder of its own that lives until the engine has
// read it; it is no transfer of the user's, so the queue and the transfer window never
// see it.
void TFileCommands::GetDescriptions() {
    const std::string name = FindIndexFile(engine_->Files);
    if (name.empty()) return LogLine(Text("This folder has no index file to take descriptions from."));
    auto folder = std::make_shared<QTemporaryDir>(platform::TempFolder() + Text("/index-XXXXXX"));
    if (!folder->isValid())
        return LogLine(Text("Get descriptions: no private folder could be made in ") + platform::TempFolder(),
                       true);
    const std::string local = QFile::encodeName(folder->filePath(Text("index"))).toStdString();
    const std::string listed = listFolder_;
    Enqueue({"get descriptions", kSettled,
             [this, name, local, listed] {
                 // The descriptions belong to the listing the index file came with.
                 return engine_->CurrentDirectory == listed && GetIndexFile(name, local);
             },
             [folder](bool) {}});
}

bool TFileCommands::GetIndexFile(const std::string& name, const std::string& localName) {
    auto* ftp = engine_ ? qobject_cast<TVesk*>(engine_->Object()) : nullptr;
    return ftp && ftp->GetIndexFile(name, localName);
}

// --- Properties -------------------------------------------------------------------------

void TFileCommands::ShowProperties() {
    if (!list_ || !atrib_) return;
    const int row = SelectedEntryRow();
    if (row < 0) return;
    const std::string name = list_->RowName(row);
    const QString type = list_->Model()->index(row, TVeskListModel::colType).data().toString();
    const std::string folder = listFolder_;
    Enqueue({"properties",
             kNextTurn,
             [this, name, type, folder] {
                 const std::string back =
                     engine_->CurrentDirectory.empty() ? folder : engine_->CurrentDirectory;
                 QPointer<TFileCommands> self(this);
                 VeskFileInfo entry;
                 const bool found = engine_->GetFileInfo(folder, name, back, entry);
                 // The lookup's last step is still posted: the next command waits a turn.
                 if (!self || !engine_ || !atrib_) return true;
                 if (!found) {
                     LogLine(Text("No entry ") + Bytes(name) + Text(" in ") + Bytes(folder), true);
                     return true;
                 }
                 atrib_->Fill(entry, type, QString::fromStdString(engine_->HostName()), folder);
                 atrib_->show();
                 atrib_->raise();
                 atrib_->activateWindow();
                 return true;
             },
             {}});
}

void TFileCommands::SendMode(const std::string& name, int mode) {
    if (name.empty() || !atrib_) return;
    const std::string folder = atrib_->EntryLocation();
    Enqueue({"mode",
             kModeReply,
             [this, folder, name, mode] {
                 engine_->ChangeModeNumber(PathIn(folder, name), static_cast<unsigned>(mode));
                 return true;
             },
             {}});
}

// --- Addresses --------------------------------------------------------------------------

std::string TFileCommands::LocationOf(const std::string& folder) {
    if (folder.empty()) return "/";
    return folder.back() == '/' ? folder : folder + "/";
}

QString TFileCommands::FtpAddress(const std::string& path) const {
    if (!engine_) return {};
    QString host = QString::fromStdString(engine_->HostName());
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = Text("[") + host + Text("]");
    // Folder names are encoded so that none reads as address syntax; never a password.
    const QByteArray user = QByteArray::fromStdString(engine_->Username).toPercentEncoding();
    const QByteArray encoded = QByteArray::fromStdString(path).toPercentEncoding("/");
    const QString scheme = engine_->Protocol() == TSessionProtocol::Sftp ? Text("sftp://") : Text("ftp://");
    return scheme + QString::fromLatin1(user) + Text("@") + host + Text(":") +
           QString::number(engine_->HostPort()) + Text("/") + QString::fromLatin1(encoded);
}

void TFileCommands::CopyAddress(TRemoteCommand command) {
    std::string path;
    if (command == TRemoteCommand::CopyFtpUrl || command == TRemoteCommand::CopyLocation) {
        path = engine_->CurrentDirectory;
    } else {
        QTreeWidgetItem* node = SiteNode();
        if (!node) return;
        path = LocationOf(tree_->NodeFolder(node));
    }
    const bool address = command == TRemoteCommand::CopyFtpUrl || command == TRemoteCommand::TreeCopyFtpUrl;
    QGuiApplication::clipboard()->setText(address ? FtpAddress(path) : QString::fromStdString(path));
}

} // namespace corvane
