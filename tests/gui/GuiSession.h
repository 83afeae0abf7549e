#pragma once
// An engine logged in to the scripted server with a private listing cache, for the
// tests of the browsing controls; Run() starts an operation and waits for its event.
#include <QLocale>

#include <functional>
#include <string>

#include "engine/EngineSession.h"

namespace corvane::test {

struct GuiSession : EngineSession {
    CacheFolderForTest cache;

    GuiSession() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Starts an operation and waits for the named completion event.
    bool Run(const std::function<void()>& operation, const std::string& event, int timeoutMs = 5000) {
        p.ClearRecords();
        operation();
        return p.WaitForEvent(event, timeoutMs);
    }
    // The server lists `listing` for the next LIST; the engine lists.
    bool List(const std::string& listing) {
        server.setListing(listing);
        p.engine.Cache = false;
        return Run([this] { p.engine.Refresh(); }, "ListingDone");
    }
    // The server answers the next CWD with `path` as the current folder.
    bool Enter(const std::string& path) {
        server.replyOnce("CWD", "250 \"" + path + "\" is the current directory");
        return Run([this, path] { p.engine.ChangeDirectory(path); }, "DirectoryChanged");
    }
};

} // namespace corvane::test
