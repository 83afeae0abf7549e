/*
 * Wraps an engine instance for tests: the constructor turns off retries, caching and NOOPs,
 * selects passive mode, and routes every callback into recording containers. events holds a short
 * name for each callback and for selected info codes in arrival order, infos holds "name: text"
 * for the non-trace infos, and conversation interleaves "> " and "< " trace lines. Tests start
 * with Connect or LoginTo, then poll the records with WaitFor/WaitForEvent, which spin the Qt
 * event loop so the engine can run.
 */
#include "support/EngineProbe.h"

#include <QTest>
#include <algorithm>

namespace corvane::test {

std::string InfoName(FtpInfo code) {
    static const char* const kNames[] = {"ftpServerConnected",   "ftpServerDisconnected",
                                         "ftpResolvingAddress",  "ftpTraceIn",
                                         "ftpTraceOut",          "ftpAlreadyBusy",
                                         "ftpSupportResume",     "ftpDebug",
                                         "ftpDataTrace",         "ftpReady",
                                         "ftpTransferDone",      "ftpDirectoryRefresh",
                                         "ftpLoggedIn",          "ftpFileSize",
                                         "ftpStartListing",      "ftpListingParsed",
                                         "ftpBannerAvailable",   "ftpNotSupportResume",
                                         "ftpRetrying",          "ftpAddressResolved",
                                         "ftpNothing",           "ftpRetryFinished",
                                         "ftpSearchStopped",     "ftpTransferPutStart",
                                         "ftpTransferPutFinish", "ftpTransferResume",
                                         "ftpTransferGetStart",  "ftpTransferGetFinish",
                                         "ftpTlsEstablished",    "ftpStatus"};
    // The assertion checks only that the count matches; the names must also follow the declaration
    // order of FtpInfo, since the enum value is used as the index.
    static_assert(std::size(kNames) == static_cast<std::size_t>(FtpInfo::ftpStatus) + 1);
    return kNames[static_cast<std::size_t>(code)];
}

EngineProbe::EngineProbe() {
    engine.Retries = 0;
    engine.RetryInterval = 0;
    engine.Cache = false;
    engine.SetNoopInterval(0);
    engine.Passive = true;
    engine.OnFtpInfo = [this](TVesk*, FtpInfo code, const std::string& text) {
        if (code == FtpInfo::ftpTraceOut) {
            traceOut.push_back(text);
            conversation += "> " + text;
        }
        if (code == FtpInfo::ftpTraceIn) {
            traceIn += text;
            conversation += "< " + text;
        }
        // Trace, data-trace and listing-parsed infos are kept out of infos so that tests can match
        // on the informational messages alone.
        if (code == FtpInfo::ftpTraceIn || code == FtpInfo::ftpTraceOut || code == FtpInfo::ftpDataTrace ||
            code == FtpInfo::ftpListingParsed)
            return;
        infos.push_back(InfoName(code) + ": " + text);
        // Only these codes also enter events, so that ordering checks can place retries,
        // disconnects and logins among the callback names.
        switch (code) {
        case FtpInfo::ftpRetrying:
        case FtpInfo::ftpRetryFinished:
        case FtpInfo::ftpServerDisconnected:
        case FtpInfo::ftpLoggedIn:
        case FtpInfo::ftpAlreadyBusy:
        case FtpInfo::ftpNothing:
            events.push_back("info " + InfoName(code));
            break;
        default:
            break;
        }
    };
    engine.OnFtpError = [this](TVesk*, FtpError code, const std::string& text) {
        errors.push_back(code);
        errorTexts.push_back(text);
        events.push_back("error " + std::string(FtpErrorName(code)));
    };
    engine.OnFtpNeedInfo = [this](TVesk*, TVeskInfoNeeded need, std::string& value) {
        asked.push_back(need);
        // With no answer set, value is left as the engine passed it in; the request is still
        // recorded in asked.
        if (answer) value = answer(need, value);
    };
    // name points to a string literal with static lifetime, so the inner lambda can keep the
    // pointer.
    auto record = [this](const char* name) { return [this, name](TVesk*) { events.emplace_back(name); }; };
    engine.OnFtpReady = record("ready");
    engine.OnFtpBusy = record("busy");
    engine.OnLoggedIn = record("LoggedIn");
    engine.OnDirectoryChanged = record("DirectoryChanged");
    engine.OnDirectoryCreated = record("DirectoryCreated");
    engine.OnDirectoryDeleted = record("DirectoryDeleted");
    engine.OnFileDeleted = record("FileDeleted");
    engine.OnFileReceived = record("FileReceived");
    engine.OnFileStored = record("FileStored");
    engine.OnFileRenamed = record("FileRenamed");
    engine.OnListingDone = record("ListingDone");
    engine.OnFtpQuit = record("FtpQuit");
    engine.OnAborted = record("Aborted");
    engine.OnIndexFileReceived = record("IndexFileReceived");
}

void EngineProbe::Connect(std::uint16_t port, const std::string& user, const std::string& password,
                          const std::string& host) {
    engine.SetServer(host);
    engine.Port = port;
    engine.Username = user;
    engine.Password = password;
    engine.Login();
}

bool EngineProbe::LoginTo(std::uint16_t port, const std::string& user, const std::string& password,
                          const std::string& host) {
    Connect(port, user, password, host);
    // FtpQuit also ends the wait so a rejected login fails at once instead of after 10 s; success
    // then also requires engine.LoggedIn.
    return WaitFor([this] { return Has("LoggedIn") || Has("FtpQuit"); }, 10000) && engine.LoggedIn;
}

bool EngineProbe::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    // qWaitFor processes events between checks, which is what lets the engine's callbacks run
    // while the test waits.
    return QTest::qWaitFor(condition, timeoutMs);
}

bool EngineProbe::WaitForEvent(const std::string& event, int timeoutMs) {
    // Capturing event by reference is sound because WaitFor returns before this call does.
    return WaitFor([&] { return Has(event); }, timeoutMs);
}

bool EngineProbe::Has(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
}

int EngineProbe::Count(const std::string& event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
}

std::vector<std::string> EngineProbe::EventsFrom(const std::string& from) const {
    const auto it = std::find(events.begin(), events.end(), from);
    // If from never occurred, the iterator is end() and the result is empty.
    return {it, events.end()};
}

// answer and the engine's own settings are left in place, so a test can clear records between
// steps of one session.
void EngineProbe::ClearRecords() {
    events.clear();
    infos.clear();
    errors.clear();
    errorTexts.clear();
    traceOut.clear();
    traceIn.clear();
    asked.clear();
    conversation.clear();
}

bool EngineProbe::HasInfo(FtpInfo code) const {
    const std::string prefix = InfoName(code) + ":";
    // rfind at position 0 is a starts-with test; the trailing colon keeps a name from also
    // matching a longer name that begins with it.
    return std::any_of(infos.begin(), infos.end(),
                       [&](const std::string& i) { return i.rfind(prefix, 0) == 0; });
}

} // namespace corvane::test
