#pragma once
// A scripted server and an engine logged in to it, for the engine tests that start
// from an idle session: rules are added to `server` before or after LogIn(); Sent()
// is what the engine sent after the login, and the probe's records start empty there.
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "listing/ListCache.h"
#include "listing/ListText.h"
#include "support/EngineProbe.h"
#include "support/ScriptedFtpServer.h"

namespace corvane::test {

struct EngineSession {
    ScriptedFtpServer server; // outlives the engine: destroyed last
    EngineProbe p;
    std::size_t mark = 0;

    EngineSession() { server.useLoginScript(); }

    bool LogIn() {
        if (!p.LoginTo(server.port())) return false;
        mark = server.commands().size();
        p.ClearRecords();
        return true;
    }
    std::vector<std::string> Sent() const {
        const auto all = server.commands();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
    }
    // Waits until `count` commands arrived after the login.
    bool WaitForSent(std::size_t count) { return server.waitForCommands(mark + count); }
};

// Points the listing cache at a private folder for one test and puts the old one back.
class CacheFolderForTest {
public:
    CacheFolderForTest() : year_(CurrentYearText()), windows_(WindowsDirectory()) {
        SetStartupValuesForTesting("2024", dir_.path().toStdString());
        PrepareCacheFolder();
    }
    ~CacheFolderForTest() { SetStartupValuesForTesting(year_, windows_); }

private:
    std::string year_, windows_;
    QTemporaryDir dir_;
};

} // namespace corvane::test
