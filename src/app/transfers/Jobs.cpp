/*
 * Builds the two full names a job stands for, reads a job's size text as a number, and adds up a
 * job list's file count and total bytes. TotalBytes uses the same reading as Bytes, so a size that
 * is not a plain decimal counts as zero there.
 */
#include "app/transfers/Jobs.h"

#include <QList>

#include <algorithm>
#include <charconv>
#include <limits>

namespace corvane {

std::string TJob::RemoteName() const {
    return (IsDownload() ? sourse : destination) + "/" + Filename;
}

std::string TJob::LocalName() const {
    return (IsDownload() ? destination : sourse) + "/" + Filename;
}

std::optional<std::int64_t> TJob::Bytes() const {
    return ParseByteCount(size);
}

std::optional<std::int64_t> ParseByteCount(std::string_view text) {
    // std::from_chars accepts a leading '-', so checking the first character rejects signs, blanks
    // and empty text before parsing. An end check then rejects trailing text: "12a" stops at 'a'
    // and gives nothing, while a count too large for 63 bits reports an error.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::int64_t TJobList::FileCount() const {
    return static_cast<std::int64_t>(
        std::count_if(jobs_.begin(), jobs_.end(), [](const TJob& job) { return !job.IsDir(); }));
}

std::int64_t TJobList::TotalBytes() const {
    std::int64_t total = 0;
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    for (const TJob& job : jobs_) {
        const std::int64_t bytes = job.Bytes().value_or(0);
        // The sum saturates: when adding the next size would pass the largest int64, total stays
        // at that maximum instead of wrapping round to a negative number.
        total = bytes > kMost - total ? kMost : total + bytes;
    }
    return total;
}

} // namespace corvane
