// Sort orders for the entry list. Collation keys are made once per distinct text and
// turned into ranks (equal rank = the collator finds the texts equal), so the
// quicksort compares integers. Its exact shape is kept: on inconsistent keys (7 and
// 007 compare as +1 both ways) it decides where entries land.
#include "listing/FileInfoSort.h"

#include <QCollator>
#include <QLocale>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#if defined(CORVANE_HAVE_ICU)
#include <unicode/ucol.h>
#define CORVANE_SORT_KEYS_FROM_ICU 1
#endif

#include "listing/TextPieces.h"

namespace corvane::sorting {
namespace {

constexpr int kEmptyRank = -1;

// Distinct texts by a flat hash table: id per entry, first entry per id.
struct Distinct {
    std::vector<int> idOf;
    std::vector<int> firstOf;
};

template <class Texts> Distinct FindDistinct(const Texts& texts) {
    Distinct distinct;
    distinct.idOf.resize(texts.size());
    std::size_t capacity = 16;
    while (capacity < texts.size() * 2)
        capacity <<= 1;
    std::vector<int> slots(capacity, -1);
    const std::hash<std::string_view> hash;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::size_t slot = hash(std::string_view(texts[i])) & (capacity - 1);
        while (slots[slot] >= 0 &&
               texts[static_cast<std::size_t>(distinct.firstOf[static_cast<std::size_t>(slots[slot])])] !=
                   texts[i])
            slot = (slot + 1) & (capacity - 1);
        if (slots[slot] < 0) {
            slots[slot] = static_cast<int>(distinct.firstOf.size());
            distinct.firstOf.push_back(static_cast<int>(i));
        }
        distinct.idOf[i] = slots[slot];
    }
    return distinct;
}

using pieces::IsAscii;

// Collation keys of many texts in one block. The first sixteen bytes of each, read as two
// big-endian numbers, settle most comparisons without touching the block (names often
// share a stem that fills the first eight); the rest is compared only on equal prefixes. Keys hold no NUL, so
// the zero padding of a short key orders it as the byte comparison of whole keys does.
class KeyBlock {
public:
    explicit KeyBlock(std::size_t count) {
        starts_.reserve(count + 1);
        starts_.push_back(0);
        prefixes_.reserve(count);
    }
    // Room for `size` more bytes at the end of the block; Commit keeps `used` of them.
    char* Reserve(std::size_t size) {
        bytes_.resize(starts_.back() + size);
        return bytes_.data() + starts_.back();
    }
    void Commit(std::size_t used) {
        const std::size_t start = starts_.back();
        Prefix prefix{0, 0};
        for (std::size_t k = 0; k < 16; ++k) {
            std::uint64_t& half = k < 8 ? prefix.high : prefix.low;
            half = half << 8 | (k < used ? static_cast<unsigned char>(bytes_[start + k]) : 0u);
        }
        prefixes_.push_back(prefix);
        starts_.push_back(start + used);
    }
    void Add(std::string_view key) {
        std::memcpy(Reserve(key.size()), key.data(), key.size());
        Commit(key.size());
    }
    struct Prefix {
        std::uint64_t high, low;
    };
    std::size_t size() const { return prefixes_.size(); }
    const Prefix& PrefixOf(std::size_t k) const { return prefixes_[k]; }
    // Keys with equal prefixes: the bytes after them.
    int CompareRest(std::size_t a, std::size_t b) const {
        std::string_view x(bytes_.data() + starts_[a], starts_[a + 1] - starts_[a]);
        std::string_view y(bytes_.data() + starts_[b], starts_[b + 1] - starts_[b]);
        const int result = x.substr(std::min<std::size_t>(16, x.size()))
                               .compare(y.substr(std::min<std::size_t>(16, y.size())));
        return (result > 0) - (result < 0);
    }

private:
    std::string bytes_;
    std::vector<std::size_t> starts_;
    std::vector<Prefix> prefixes_;
};

// Sorts the ids by key and gives equal keys one rank.
void AssignRanks(const std::vector<int>& ids, const KeyBlock& keys, std::vector<int>& rankOf) {
    struct Entry {
        KeyBlock::Prefix prefix;
        int key;
    };
    std::vector<Entry> byKey(ids.size());
    for (std::size_t k = 0; k < byKey.size(); ++k)
        byKey[k] = {keys.PrefixOf(k), static_cast<int>(k)};
    const auto compare = [&](const Entry& a, const Entry& b) {
        if (a.prefix.high != b.prefix.high) return a.prefix.high < b.prefix.high ? -1 : 1;
        if (a.prefix.low != b.prefix.low) return a.prefix.low < b.prefix.low ? -1 : 1;
        return keys.CompareRest(static_cast<std::size_t>(a.key), static_cast<std::size_t>(b.key));
    };
    std::sort(byKey.begin(), byKey.end(), [&](const Entry& a, const Entry& b) { return compare(a, b) < 0; });
    int rank = 0;
    for (std::size_t k = 0; k < byKey.size(); ++k) {
        if (k > 0 && compare(byKey[k - 1], byKey[k]) != 0) ++rank;
        rankOf[static_cast<std::size_t>(ids[static_cast<std::size_t>(byKey[k].key)])] = rank;
    }
}

#if defined(CORVANE_SORT_KEYS_FROM_ICU)
// The collator QCollator makes for a locale, case-insensitive, opened directly: its keys
// are then written into one block instead of one allocation each. Null when ICU refuses.
struct CloseCollator {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
using IcuCollator = std::unique_ptr<UCollator, CloseCollator>;

IcuCollator OpenCollator(const QLocale& locale) {
    QByteArray name = locale.bcp47Name().toLatin1();
    name.replace('-', '_');
    UErrorCode status = U_ZERO_ERROR;
    IcuCollator collator(ucol_open(name.constData(), &status));
    if (U_FAILURE(status) || !collator) return nullptr;
    ucol_setAttribute(collator.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    ucol_setAttribute(collator.get(), UCOL_STRENGTH, UCOL_SECONDARY, &status);
    ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
    ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    if (U_FAILURE(status)) return nullptr;
    return collator;
}

// The key bytes of a UTF-16 text, without the closing NUL.
std::string IcuKey(const UCollator* collator, const char16_t* units, std::size_t length) {
    std::string key(16 + length * 2, '\0');
    for (;;) {
        const int size =
            ucol_getSortKey(collator, reinterpret_cast<const UChar*>(units), static_cast<int32_t>(length),
                            reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
        if (size > 0 && static_cast<std::size_t>(size) <= key.size()) {
            key.resize(static_cast<std::size_t>(size) - 1);
            return key;
        }
        key.resize(size > 0 ? static_cast<std::size_t>(size) : key.size() * 2);
    }
}

// Whether QCollator collates as the collator opened here: a Qt that collates through
// another library would order some of these otherwise.
bool SameOrderAsQt(const UCollator* icu, const QCollator& qt) {
    static const char16_t* const kProbes[] = {
        u"a",   u"B",  u"\u00e4", u"ss",     u"\u00df", u"e\u0301", u"\u00e9", u"-x",
        u"x y", u"10", u"9",      u"\u00c5", u"z",      u"\u0131",  u"I",      u"\u65e5"};
    std::vector<std::string> keys;
    for (const char16_t* probe : kProbes)
        keys.push_back(IcuKey(icu, probe, std::char_traits<char16_t>::length(probe)));
    for (std::size_t a = 0; a < std::size(kProbes); ++a)
        for (std::size_t b = 0; b < std::size(kProbes); ++b) {
            const int byQt = qt.compare(QString::fromUtf16(kProbes[a]), QString::fromUtf16(kProbes[b]));
            const int byKey = keys[a].compare(keys[b]);
            if ((byQt > 0) - (byQt < 0) != (byKey > 0) - (byKey < 0)) return false;
        }
    return true;
}
#endif

// Rank per distinct id among the wanted ones; empty texts get kEmptyRank.
template <class Texts, class Wanted>
std::vector<int> RankDistinct(const Texts& texts, const Distinct& distinct, Wanted wanted) {
    std::vector<int> rankOf(distinct.firstOf.size(), kEmptyRank);
    std::vector<int> ids;
    for (std::size_t id = 0; id < distinct.firstOf.size(); ++id)
        if (wanted(id) && !texts[static_cast<std::size_t>(distinct.firstOf[id])].empty())
            ids.push_back(static_cast<int>(id));
    if (ids.empty()) return rankOf;
    const auto textOf = [&](int id) -> std::string_view {
        return texts[static_cast<std::size_t>(distinct.firstOf[static_cast<std::size_t>(id)])];
    };

    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    if (collator.locale().language() == QLocale::C) {
        // The C collator compares case-folded UTF-16 code units and ignores the case setting
        // in its keys: the case-folded text is the key, made here as UTF-8 without a round
        // trip for ASCII. UTF-8 bytes order as code points, which puts U+E000..U+FFFF
        // before the characters UTF-16 writes as surrogates; their lead bytes (EE, EF) are
        // moved above every other lead byte (F5, F6 occur in no UTF-8) to order as UTF-16.
        KeyBlock keys(ids.size());
        for (const int id : ids) {
            const std::string_view text = textOf(id);
            if (IsAscii(text)) {
                char* key = keys.Reserve(text.size());
                for (std::size_t k = 0; k < text.size(); ++k)
                    key[k] =
                        text[k] >= 'A' && text[k] <= 'Z' ? static_cast<char>(text[k] - 'A' + 'a') : text[k];
                keys.Commit(text.size());
            } else {
                std::string key = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                                      .toCaseFolded()
                                      .toStdString();
                for (char& c : key)
                    if (c == '\xee' || c == '\xef') c = static_cast<char>(c == '\xee' ? '\xf5' : '\xf6');
                keys.Add(key);
            }
        }
        AssignRanks(ids, keys, rankOf);
        return rankOf;
    }

    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    std::vector<QChar> buffer;
    // The text as UTF-16 in `buffer`; ASCII is widened without the decoder.
    const auto decode = [&](std::string_view text) -> std::size_t {
        if (IsAscii(text)) {
            buffer.resize(text.size());
            for (std::size_t k = 0; k < text.size(); ++k)
                buffer[k] = QChar(static_cast<char16_t>(text[k]));
            return text.size();
        }
        const QByteArrayView bytes(text.data(), static_cast<qsizetype>(text.size()));
        buffer.resize(static_cast<std::size_t>(decoder.requiredSpace(bytes.size())));
        const QChar* end = decoder.appendToBuffer(buffer.data(), bytes);
        return static_cast<std::size_t>(end - buffer.data());
    };
#if defined(CORVANE_SORT_KEYS_FROM_ICU)
    if (const IcuCollator icu = OpenCollator(collator.locale()); icu && SameOrderAsQt(icu.get(), collator)) {
        KeyBlock keys(ids.size());
        for (const int id : ids) {
            const std::size_t length = decode(textOf(id));
            const auto* units = reinterpret_cast<const UChar*>(buffer.data());
            // A key is seldom longer than 16 bytes and a quarter more than the text has units.
            std::size_t room = 16 + length + length / 4;
            for (;;) {
                auto* key = reinterpret_cast<uint8_t*>(keys.Reserve(room));
                const int size = ucol_getSortKey(icu.get(), units, static_cast<int32_t>(length), key,
                                                 static_cast<int32_t>(room));
                if (size > 0 && static_cast<std::size_t>(size) <= room) {
                    keys.Commit(static_cast<std::size_t>(size) - 1); // without its closing NUL
                    break;
                }
                room = size > 0 ? static_cast<std::size_t>(size) : room * 2;
            }
        }
        AssignRanks(ids, keys, rankOf);
        return rankOf;
    }
#endif
    // QCollatorSortKey keeps its bytes to itself: its keys are compared whole.
    std::vector<QCollatorSortKey> sortKeys;
    sortKeys.reserve(ids.size());
    for (const int id : ids) {
        const std::size_t length = decode(textOf(id));
        sortKeys.push_back(
            collator.sortKey(QString::fromRawData(buffer.data(), static_cast<qsizetype>(length))));
    }
    std::vector<int> byKey(ids.size());
    for (std::size_t k = 0; k < byKey.size(); ++k)
        byKey[k] = static_cast<int>(k);
    const auto at = [&](int k) -> const QCollatorSortKey& { return sortKeys[static_cast<std::size_t>(k)]; };
    std::sort(byKey.begin(), byKey.end(), [&](int a, int b) { return at(a).compare(at(b)) < 0; });
    int rank = 0;
    for (std::size_t k = 0; k < byKey.size(); ++k) {
        if (k > 0 && at(byKey[k - 1]).compare(at(byKey[k])) != 0) ++rank;
        rankOf[static_cast<std::size_t>(ids[static_cast<std::size_t>(byKey[k])])] = rank;
    }
    return rankOf;
}

// Hoare quicksort, middle pivot copied once per partition. The two halves are
// independent, so recursing into the smaller one bounds the stack without changing
// the result.
template <class Record, class Compare>
void QuickSort(std::vector<Record>& records, int left, int right, const Compare& compare) {
    while (left < right) {
        int i = left;
        int j = right;
        const Record pivot = records[static_cast<std::size_t>((left + right) / 2)];
        do {
            while (compare(records[static_cast<std::size_t>(i)], pivot) < 0)
                ++i;
            while (compare(records[static_cast<std::size_t>(j)], pivot) > 0)
                --j;
            if (i <= j) {
                std::swap(records[static_cast<std::size_t>(i)], records[static_cast<std::size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - left < right - i) {
            if (left < j) QuickSort(records, left, j, compare);
            left = i;
        } else {
            if (i < right) QuickSort(records, i, right, compare);
            right = j;
        }
    }
}

template <class Record> std::vector<int> OrderOf(const std::vector<Record>& records) {
    std::vector<int> order;
    order.reserve(records.size());
    for (const Record& record : records)
        order.push_back(record.index);
    return order;
}

int CompareInts(int a, int b) {
    return (a > b) - (a < b);
}

} // namespace

std::string DateKey(std::string_view dateTime) {
    using pieces::Copy;
    std::string month(Copy(dateTime, 1, 2));
    long dayStart = 4;
    if (month.size() == 2 && month[1] == '/') {
        month = std::string("0") + month[0];
        dayStart = 3;
    }
    std::string day(Copy(dateTime, dayStart, 2));
    long yearStart = dayStart + 3;
    if (day.size() == 2 && day[1] == '/') {
        day = std::string("0") + day[0];
        yearStart = dayStart + 2;
    }
    const std::string_view year = Copy(dateTime, yearStart, 4);
    std::string hour(Copy(dateTime, yearStart + 5, 2));
    if (hour.size() == 2 && hour[1] == ':') hour = std::string("0") + hour[0];
    const std::string_view tail = Copy(dateTime, static_cast<long>(dateTime.size()) - 4, 5);

    std::string key;
    key.reserve(year.size() + month.size() + day.size() + hour.size() + tail.size());
    key.append(year).append(month).append(day).append(hour).append(tail);
    return key;
}

namespace {

struct RankRecord {
    int rank;
    int index;
};

void QuickSortByRank(std::vector<RankRecord>& records, bool ascending) {
    const int direction = ascending ? 1 : -1;
    if (!records.empty())
        QuickSort(records, 0, static_cast<int>(records.size()) - 1,
                  [direction](const RankRecord& a, const RankRecord& p) {
                      return direction * CompareInts(a.rank, p.rank);
                  });
}

template <class Texts> std::vector<int> TextRanksOf(const Texts& texts) {
    const Distinct distinct = FindDistinct(texts);
    const std::vector<int> rankOf = RankDistinct(texts, distinct, [](std::size_t) { return true; });
    std::vector<int> ranks(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        ranks[i] = rankOf[static_cast<std::size_t>(distinct.idOf[i])];
    return ranks;
}

template <class Texts> std::vector<int> TextOrderOf(const Texts& texts, bool ascending) {
    const std::vector<int> ranks = TextRanksOf(texts);
    std::vector<RankRecord> records;
    records.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        records.push_back({ranks[i], static_cast<int>(i)});
    QuickSortByRank(records, ascending);
    return OrderOf(records);
}

template <class Texts> std::vector<int> SizeOrderOf(const Texts& sizes, bool ascending) {
    struct Record {
        std::int64_t number;
        int id;   // equal ids: the same text
        int rank; // for texts that are not numbers
        int index;
        bool isNumber;
    };
    const Distinct distinct = FindDistinct(sizes);
    std::vector<Record> records;
    records.reserve(sizes.size());
    std::vector<char> idIsNumber(distinct.firstOf.size(), 0);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string_view text = sizes[i];
        std::int64_t number = 0;
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, number);
        const bool isNumber = !text.empty() && error == std::errc() && stop == end;
        const int id = distinct.idOf[i];
        idIsNumber[static_cast<std::size_t>(id)] = isNumber;
        records.push_back({number, id, 0, static_cast<int>(i), isNumber});
    }
    const std::vector<int> rankOf =
        RankDistinct(sizes, distinct, [&](std::size_t id) { return !idIsNumber[id]; });
    for (Record& record : records)
        record.rank = rankOf[static_cast<std::size_t>(record.id)];

    const int direction = ascending ? 1 : -1;
    const auto compare = [direction](const Record& a, const Record& p) {
        if (a.id == p.id) return 0;
        int result;
        if (a.isNumber && p.isNumber)
            result = a.number < p.number ? -1 : 1;
        else if (a.isNumber != p.isNumber)
            result = a.isNumber ? 1 : -1;
        else
            result = CompareInts(a.rank, p.rank);
        return direction * result;
    };
    if (!records.empty()) QuickSort(records, 0, static_cast<int>(records.size()) - 1, compare);
    return OrderOf(records);
}

} // namespace

std::vector<int> TextOrder(const std::vector<std::string>& texts, bool ascending) {
    return TextOrderOf(texts, ascending);
}
std::vector<int> TextOrder(const std::vector<std::string_view>& texts, bool ascending) {
    return TextOrderOf(texts, ascending);
}
std::vector<int> SizeOrder(const std::vector<std::string>& sizes, bool ascending) {
    return SizeOrderOf(sizes, ascending);
}
std::vector<int> SizeOrder(const std::vector<std::string_view>& sizes, bool ascending) {
    return SizeOrderOf(sizes, ascending);
}
std::vector<int> TextRanks(const std::vector<std::string_view>& texts) {
    return TextRanksOf(texts);
}

void OrderByRanks(std::vector<int>& order, const std::vector<int>& ranks, bool ascending) {
    std::vector<RankRecord> records;
    records.reserve(order.size());
    for (const int index : order)
        records.push_back({ranks[static_cast<std::size_t>(index)], index});
    QuickSortByRank(records, ascending);
    order = OrderOf(records);
}

} // namespace corvane::sorting
