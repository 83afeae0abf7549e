/*
 * Runs the commands that the base class builds itself, on whichever engine it was given. Both
 * constructors store the list and tree views, and either the window's session or one engine, into
 * engine_. Available names the commands that are built, and Run acts only on those. Run refuses a
 * command when there is no engine, when it is not available, or when it would interleave while the
 * engine is held.
 */
#include "app/commands/RemoteCommands.h"

#include "controls/FtpListView.h"
#include "controls/FtpTreeView.h"
#include "engine/ftp/Ftp.h"

namespace corvane {

TRemoteCommands::TRemoteCommands(TActiveSession& session, TVeskListView* list, TVeskTreeView* tree,
                                 QObject* parent)
    : QObject(parent), engine_(session), list_(list), tree_(tree) {}

TRemoteCommands::TRemoteCommands(TRemoteSession* engine, TVeskListView* list, TVeskTreeView* tree,
                                 QObject* parent)
    : QObject(parent), engine_(engine), list_(list), tree_(tree) {}

// Only the folder commands are built here; an override can report more.
bool TRemoteCommands::Available(TRemoteCommand command) const {
    switch (command) {
    case TRemoteCommand::Back:
    case TRemoteCommand::Refresh:
    case TRemoteCommand::RefreshOnly:
        return true;
    default:
        return false;
    }
}

bool TRemoteCommands::Interleaves(TRemoteCommand command) {
    switch (command) {
    case TRemoteCommand::Back:
    case TRemoteCommand::Refresh:
    case TRemoteCommand::RefreshOnly:
    case TRemoteCommand::Download:
    case TRemoteCommand::Upload:
    case TRemoteCommand::UploadFolder:
        return true;
    default:
        return false;
    }
}

void TRemoteCommands::Run(TRemoteCommand command) {
    // Back, Refresh and RefreshOnly all count as interleaving, so while held this base Run does
    // nothing.
    if (!engine_ || !Available(command) || (held_ && Interleaves(command))) return;
    switch (command) {
    case TRemoteCommand::Back:
        engine_->ChangeToParent();
        break;
    case TRemoteCommand::Refresh:
        // Refresh repaints the list before asking the engine to list again, then repaints the
        // tree; RefreshOnly only asks the engine.
        if (list_) list_->UpdateView();
        if (engine_) engine_->Refresh();
        if (tree_) tree_->viewport()->update();
        break;
    case TRemoteCommand::RefreshOnly:
        engine_->Refresh();
        break;
    default:
        break;
    }
}

} // namespace corvane
