#pragma once
// EngineProbe: a TVesk with every event recorded in order as short texts, so a test
// can state the exact sequence it expects ("error ftpPermissionDenied", "ready",
// "DirectoryChanged"), and bounded waits that let the event loop run.
#include <functional>
#include <string>
#include <vector>

#include "engine/ftp/Ftp.h"

namespace corvane::test {

class EngineProbe {
public:
    EngineProbe();

    TVesk engine;
    std::vector<std::string> events;     // completion events, errors, ready, selected infos
    std::vector<std::string> infos;      // every info as "name: text" (traces left out)
    std::vector<std::string> errorTexts; // the texts of error reports
    std::vector<FtpError> errors;
    std::vector<std::string> traceOut; // commands as sent, with CR LF
    std::string traceIn;               // every received text, joined
    std::string conversation;          // "> " commands and "< " replies, for failure messages
    // Answers for OnFtpNeedInfo by need; asked needs are recorded in `asked`.
    std::function<std::string(TVeskInfoNeeded, const std::string&)> answer;
    std::vector<TVeskInfoNeeded> asked;

    void Connect(std::uint16_t port, const std::string& user = "user", const std::string& password = "pass",
                 const std::string& host = "127.0.0.1");
    // Login and wait for OnLoggedIn (false on time-out or session end).
    bool LoginTo(std::uint16_t port, const std::string& user = "user", const std::string& password = "pass",
                 const std::string& host = "127.0.0.1");
    bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000);
    bool WaitForEvent(const std::string& event, int timeoutMs = 5000);
    bool Has(const std::string& event) const;
    int Count(const std::string& event) const;
    // Events from the first occurrence of `from` on.
    std::vector<std::string> EventsFrom(const std::string& from) const;
    void ClearRecords();
    bool HasInfo(FtpInfo code) const;
};

std::string InfoName(FtpInfo code);

} // namespace corvane::test
