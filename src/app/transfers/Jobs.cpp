#include "app/transfers/Jobs.h"

#include <QList>

#include <algorithm>
#include <charconv>
#include <limits>

namespace corvane {

QString LoggedName(std::string_view bytes) {
    return LoggedName(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QString LoggedName(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            out.append(QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0')));
        } else if (QChar::category(c) == QChar::Other_Format || c == 0x2028 || c == 0x2029) {
            out.append(QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')));
        } else {
            const char32_t one[] = {c};
            out.append(QString::fromUcs4(one, 1));
        }
    }
    return out;
}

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
        total = bytes > kMost - total ? kMost : total + bytes;
    }
    return total;
}

} // namespace corvane
