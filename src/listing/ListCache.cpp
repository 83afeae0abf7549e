// On-disk listing cache. One file per remote folder and kind (folders, files), named after
// server, port, user and path: a count line, then eight lines per entry, CR LF line ends.
// Files are written and read whole; freshness is judged on yyyymmdd date numbers, so an
// expiry never carries a file past the end of the month it was written in. Every failure
// is silent: a file that cannot be read counts as no cached listing.
#include "listing/ListCache.h"

#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include <QByteArray>
#include <QFile>

#include "listing/ListText.h"
#include "listing/WholeFile.h"
#include "platform/Folders.h"

namespace corvane {
namespace {

int gToday = 0;
bool gTodayPinned = false;

int LocalDateNumber(std::time_t when) {
    std::tm local{};
    if (!localtime_r(&when, &local)) return 0;
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

bool IsAnonymousUser(std::string_view user) {
    std::string lower(user);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "ftp" || lower == "anonymous";
}

// Stored field order of one entry, as list columns.
constexpr int kFieldColumns[8] = {colName,       colAttrib, colDateTime, colSize,
                                  colSymbolLink, colOwner,  colGroup,    colDescription};

// A field that would not come back as the same line: a line break inside it, or a
// trailing CR that the reader takes for part of the line end.
bool FitsOnOneLine(const std::string& text) {
    return text.find('\n') == std::string::npos && (text.empty() || text.back() != '\r');
}

// Written in pieces of about a megabyte: the whole text of a large folder would cost as
// much again as its entries while it is written.
constexpr std::size_t kWritePiece = 1 << 20;

bool WriteCacheText(const TVeskFileInfoList& list, std::FILE* file) {
    const std::size_t count = list.Count > 0 ? static_cast<std::size_t>(list.Count) : 0;
    for (int column : kFieldColumns)
        if (list.Columns[column].size() < count) return false;
    std::string text;
    text.reserve(kWritePiece + 4096);
    const auto flush = [&] {
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        text.clear();
        return written;
    };
    text += std::to_string(count);
    text += "\r\n";
    for (std::size_t i = 0; i < count; ++i) {
        for (int column : kFieldColumns) {
            const std::string& field = list.Columns[column][i];
            if (!FitsOnOneLine(field)) return false;
            text += field;
            text += "\r\n";
        }
        if (text.size() >= kWritePiece && !flush()) return false;
    }
    return flush();
}

// Lines ending in LF, CR LF before it taken as the line end; a last line without a line
// end counts when it is not empty.
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text) {}
    bool Next(std::string_view& line) {
        if (rest_.empty()) return false;
        const std::size_t end = rest_.find('\n');
        line = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }

private:
    std::string_view rest_;
};

bool ReadCount(std::string_view line, long long& count) {
    if (line.empty() || line.size() > 10) return false;
    count = 0;
    for (char c : line) {
        if (c < '0' || c > '9') return false;
        count = count * 10 + (c - '0');
    }
    return count <= 0x7fffffff;
}

} // namespace

std::string CacheFolder() {
    std::string folder = WindowsDirectory();
    if (folder.empty()) return {}; // not initialised: no cache rather than one in the working folder
    if (folder.back() != '/') folder += '/';
    folder += "ftpcache/";
    return folder;
}

void PrepareCacheFolder() {
    const std::string folder = CacheFolder();
    // Also when it existed: listings are private (0700).
    if (!folder.empty()) platform::EnsureFolder(QFile::decodeName(QByteArray::fromStdString(folder)), true);
    if (!gTodayPinned) gToday = LocalDateNumber(std::time(nullptr));
}

int CacheToday() {
    if (gToday == 0) gToday = LocalDateNumber(std::time(nullptr));
    return gToday;
}

void SetCacheTodayForTesting(int yyyymmdd) {
    gTodayPinned = yyyymmdd != 0;
    gToday = yyyymmdd;
}

std::string CacheFileName(std::string_view server, std::string_view user, std::string_view path, bool folders,
                          std::uint16_t port) {
    const std::string folder = CacheFolder();
    if (folder.empty()) return {};
    std::string base(server);
    base += '[';
    base += std::to_string(port);
    base += "]-";
    if (!IsAnonymousUser(user)) {
        base += '(';
        base += user;
        base += ")-";
    }
    base += path;
    return folder + SafeFileName(base, '~') + (folders ? ".cached" : ".cachef");
}

void WriteCacheFile(const std::string& fileName, const TVeskFileInfoList& list) {
    if (std::FILE* file = std::fopen(fileName.c_str(), "wb")) {
        const bool written = WriteCacheText(list, file);
        if (std::fclose(file) == 0 && written) return;
    }
    // Leave no half-written or outdated file behind to be served later.
    std::remove(fileName.c_str());
    PrepareCacheFolder();
}

bool ReadCacheFile(const std::string& fileName, TVeskFileInfoList& list, int expireDays) {
    struct stat info {};
    if (fileName.empty() || ::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (expireDays > 0) {
        const long long freshUntil = static_cast<long long>(LocalDateNumber(info.st_mtime)) + expireDays;
        if (freshUntil <= CacheToday()) return false;
    }
    std::string text;
    if (!ReadWholeFile(fileName, text)) return false;

    list.Clear();
    LineReader lines(text);
    std::string_view line;
    long long count = 0;
    if (!lines.Next(line) || !ReadCount(line, count)) return false;
    std::string_view fields[8];
    for (long long entry = 0; entry < count; ++entry) {
        for (std::string_view& field : fields)
            if (!lines.Next(field)) return false; // truncated: keep the entries read so far
        list.AddFields(std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                       std::string(fields[3]), std::string(fields[4]), std::string(fields[5]),
                       std::string(fields[6]), std::string(fields[7]));
    }
    return true;
}

} // namespace corvane
