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
#include <functional>

#include "listing/TextPieces.h"

namespace corvane::sorting {
namespace {

constexpr int kEmptyRank = -1;

// Distinct texts by a flat hash table: id per entry, first entry per id.
struct Distinct {
    std::vector<int> idOf;
    std::vector<int> firstOf;
};

Distinct FindDistinct(const std::vector<std::string>& texts) {
    Distinct distinct;
    distinct.idOf.resize(texts.size());
    std::size_t capacity = 16;
    while (capacity < texts.size() * 2)
        capacity <<= 1;
    std::vector<int> slots(capacity, -1);
    const std::hash<std::string_view> hash;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::size_t slot = hash(texts[i]) & (capacity - 1);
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

// Sorts the ids by key and gives equal keys one rank.
template <class Key, class Compare>
void AssignRanks(const std::vector<int>& ids, const std::vector<Key>& keys, const Compare& compare,
                 std::vector<int>& rankOf) {
    std::vector<int> byKey(ids.size());
    for (std::size_t k = 0; k < byKey.size(); ++k)
        byKey[k] = static_cast<int>(k);
    std::sort(byKey.begin(), byKey.end(), [&](int a, int b) {
        return compare(keys[static_cast<std::size_t>(a)], keys[static_cast<std::size_t>(b)]) < 0;
    });
    int rank = 0;
    for (std::size_t k = 0; k < byKey.size(); ++k) {
        const auto current = static_cast<std::size_t>(byKey[k]);
        if (k > 0 && compare(keys[static_cast<std::size_t>(byKey[k - 1])], keys[current]) != 0) ++rank;
        rankOf[static_cast<std::size_t>(ids[current])] = rank;
    }
}

// Rank per distinct id among the wanted ones; empty texts get kEmptyRank.
template <class Wanted>
std::vector<int> RankDistinct(const std::vector<std::string>& texts, const Distinct& distinct,
                              Wanted wanted) {
    std::vector<int> rankOf(distinct.firstOf.size(), kEmptyRank);
    std::vector<int> ids;
    for (std::size_t id = 0; id < distinct.firstOf.size(); ++id)
        if (wanted(id) && !texts[static_cast<std::size_t>(distinct.firstOf[id])].empty())
            ids.push_back(static_cast<int>(id));
    if (ids.empty()) return rankOf;
    const auto textOf = [&](int id) -> const std::string& {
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
        std::vector<std::string> keys;
        keys.reserve(ids.size());
        for (const int id : ids) {
            const std::string& text = textOf(id);
            if (IsAscii(text)) {
                std::string key(text);
                for (char& c : key)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                keys.push_back(std::move(key));
            } else {
                std::string key = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                                      .toCaseFolded()
                                      .toStdString();
                for (char& c : key)
                    if (c == '\xee' || c == '\xef') c = static_cast<char>(c == '\xee' ? '\xf5' : '\xf6');
                keys.push_back(std::move(key));
            }
        }
        AssignRanks(
            ids, keys, [](const std::string& a, const std::string& b) { return a.compare(b); }, rankOf);
        return rankOf;
    }

    std::vector<QCollatorSortKey> keys;
    keys.reserve(ids.size());
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    std::vector<QChar> buffer;
    for (const int id : ids) {
        const std::string& text = textOf(id);
        const QByteArrayView bytes(text.data(), static_cast<qsizetype>(text.size()));
        buffer.resize(static_cast<std::size_t>(decoder.requiredSpace(bytes.size())));
        const QChar* end = decoder.appendToBuffer(buffer.data(), bytes);
        keys.push_back(collator.sortKey(QString::fromRawData(buffer.data(), end - buffer.data())));
    }
    AssignRanks(
        ids, keys, [](const QCollatorSortKey& a, const QCollatorSortKey& b) { return a.compare(b); }, rankOf);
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

std::vector<int> TextOrder(const std::vector<std::string>& texts, bool ascending) {
    struct Record {
        int rank;
        int index;
    };
    const Distinct distinct = FindDistinct(texts);
    const std::vector<int> rankOf = RankDistinct(texts, distinct, [](std::size_t) { return true; });
    std::vector<Record> records;
    records.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        records.push_back({rankOf[static_cast<std::size_t>(distinct.idOf[i])], static_cast<int>(i)});
    const int direction = ascending ? 1 : -1;
    if (!records.empty())
        QuickSort(records, 0, static_cast<int>(records.size()) - 1,
                  [direction](const Record& a, const Record& p) {
                      return direction * CompareInts(a.rank, p.rank);
                  });
    return OrderOf(records);
}

std::vector<int> SizeOrder(const std::vector<std::string>& sizes, bool ascending) {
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
        const std::string& text = sizes[i];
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

} // namespace corvane::sorting
