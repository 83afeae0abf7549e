// The column-wise entry list. Sorting keeps the classic quicksort shape, because
// that shape decides where entries with equal keys end up, but runs it over a
// permutation with every key (collation key, number, type name) computed once;
// the nine columns are reordered in one pass at the end.
#include "listing/FileInfoList.h"

#include <QCollator>
#include <QLocale>
#include <QString>
#include <QStringDecoder>

#include <charconv>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "listing/TextPieces.h"
#include "platform/Shell.h"

namespace corvane {
namespace {

constexpr int kStoredColumns = 8;

int Sign(int value) { return (value > 0) - (value < 0); }

[[noreturn]] void ThrowIndexError(int index) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

QString FromBytes(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QCollator TextCollator() {
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Locale-aware, case-insensitive collation keys for one column, made once per sort.
// Equal texts share one key; entries left out by `wanted` get none.
class CollationKeys {
public:
    template <class Wanted>
    CollationKeys(const std::vector<std::string>& texts, Wanted wanted) : texts_(texts), keyOf_(texts.size(), -1) {
        const QCollator collator = TextCollator();
        // The C locale's keys are the plain bytes: fold case first so they stay case-insensitive.
        const bool foldFirst = collator.locale().language() == QLocale::C;
        std::unordered_map<std::string_view, int> seen;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (!wanted(i)) continue;
            const auto [at, isNew] = seen.try_emplace(texts[i], static_cast<int>(keys_.size()));
            if (isNew) {
                const QString text = FromBytes(texts[i]);
                keys_.push_back(collator.sortKey(foldFirst ? text.toCaseFolded() : text));
            }
            keyOf_[i] = at->second;
        }
    }

    int Compare(int a, int b) const {
        const std::string& textA = texts_[static_cast<std::size_t>(a)];
        const std::string& textB = texts_[static_cast<std::size_t>(b)];
        if (textA == textB) return 0;
        if (textA.empty()) return -1;
        if (textB.empty()) return 1;
        const int keyA = keyOf_[static_cast<std::size_t>(a)];
        const int keyB = keyOf_[static_cast<std::size_t>(b)];
        if (keyA == keyB) return 0;
        return Sign(keys_[static_cast<std::size_t>(keyA)].compare(keys_[static_cast<std::size_t>(keyB)]));
    }

private:
    const std::vector<std::string>& texts_;
    std::vector<QCollatorSortKey> keys_;
    std::vector<int> keyOf_;
};

std::optional<std::int64_t> WholeNumber(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Sizes compare as 64-bit numbers; texts that are not whole numbers come first,
// ordered among themselves as text.
class SizeKeys {
public:
    explicit SizeKeys(const std::vector<std::string>& texts)
        : texts_(texts), numbers_(Parse(texts)),
          textKeys_(texts, [this](std::size_t i) { return !numbers_[i].has_value(); }) {}

    int Compare(int a, int b) const {
        const auto& numberA = numbers_[static_cast<std::size_t>(a)];
        const auto& numberB = numbers_[static_cast<std::size_t>(b)];
        if (texts_[static_cast<std::size_t>(a)] == texts_[static_cast<std::size_t>(b)]) return 0;
        if (numberA && numberB) return *numberA < *numberB ? -1 : 1; // 7 and 007 give +1 either way
        if (numberA) return 1;
        if (numberB) return -1;
        return textKeys_.Compare(a, b);
    }

private:
    static std::vector<std::optional<std::int64_t>> Parse(const std::vector<std::string>& texts) {
        std::vector<std::optional<std::int64_t>> numbers;
        numbers.reserve(texts.size());
        for (const std::string& text : texts) numbers.push_back(WholeNumber(text));
        return numbers;
    }

    const std::vector<std::string>& texts_;
    std::vector<std::optional<std::int64_t>> numbers_;
    CollationKeys textKeys_;
};

// Year, month, day, hour and the last five characters, cut at fixed positions so that
// normalised dates sort in time order within AM/PM.
std::string DateKey(std::string_view date) {
    using pieces::Copy;
    const long length = static_cast<long>(date.size());
    std::string month(Copy(date, 1, 2));
    long dayStart = 4;
    if (month.size() == 2 && month[1] == '/') {
        month = std::string("0") + month[0];
        dayStart = 3;
    }
    std::string day(Copy(date, dayStart, 2));
    long yearStart = dayStart + 3;
    if (day.size() == 2 && day[1] == '/') {
        day = std::string("0") + day[0];
        yearStart = dayStart + 2;
    }
    const std::string_view year = Copy(date, yearStart, 4);
    std::string hour(Copy(date, yearStart + 5, 2));
    if (hour.size() == 2 && hour[1] == ':') hour = std::string("0") + hour[0];
    const std::string_view tail = Copy(date, length - 4, 5);

    std::string key;
    key.reserve(year.size() + month.size() + day.size() + hour.size() + tail.size());
    key.append(year).append(month).append(day).append(hour).append(tail);
    return key;
}

// Hoare quicksort with the middle element as pivot, over a permutation of entries.
// The two halves are independent, so recursing into the smaller one and looping on
// the larger gives the same order as the textbook shape with bounded stack depth.
template <class Compare>
void QuickSort(std::vector<int>& order, int left, int right, const Compare& compare) {
    while (left < right) {
        int i = left;
        int j = right;
        const int pivot = order[static_cast<std::size_t>(left + (right - left) / 2)];
        do {
            while (compare(order[static_cast<std::size_t>(i)], pivot) < 0) ++i;
            while (compare(order[static_cast<std::size_t>(j)], pivot) > 0) --j;
            if (i <= j) {
                std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - left < right - i) {
            if (left < j) QuickSort(order, left, j, compare);
            left = i;
        } else {
            if (i < right) QuickSort(order, i, right, compare);
            right = j;
        }
    }
}

void Reorder(std::vector<std::string>& texts, const std::vector<int>& order) {
    std::vector<std::string> sorted;
    sorted.reserve(texts.size());
    for (const int from : order) sorted.push_back(std::move(texts[static_cast<std::size_t>(from)]));
    texts.swap(sorted);
}

} // namespace

void TVeskFileInfoList::AddFields(std::string name, std::string attrib, std::string dateTime, std::string size,
                                  std::string symbolLink, std::string owner, std::string group,
                                  std::string description) {
    Columns[colAttrib].push_back(std::move(attrib));
    Columns[colDateTime].push_back(std::move(dateTime));
    Columns[colSize].push_back(std::move(size));
    Columns[colSymbolLink].push_back(std::move(symbolLink));
    Columns[colDescription].push_back(std::move(description));
    Columns[colName].push_back(std::move(name));
    Columns[colOwner].push_back(std::move(owner));
    Columns[colGroup].push_back(std::move(group));
    SortKeys.emplace_back();
    ++Count;
}

void TVeskFileInfoList::Add(const VeskFileInfo& info) {
    AddFields(info.Name, info.Attrib, info.DateTime, info.Size, info.SymbolLink, info.Owner, info.Group,
              info.Description);
}

void TVeskFileInfoList::Assign(const TVeskFileInfoList& source) {
    if (&source == this) {
        const TVeskFileInfoList copy = source;
        Assign(copy);
        return;
    }
    Clear();
    const std::size_t total = static_cast<std::size_t>(source.Count);
    for (auto& column : Columns) column.reserve(total);
    SortKeys.reserve(total);
    const auto& dates = source.Columns[colDateTime];
    for (std::size_t i = 0; i < total; ++i) {
        if (!dates[i].empty() && dates[i].front() == '/') continue;
        for (int c = 0; c < kStoredColumns; ++c) Columns[static_cast<std::size_t>(c)].push_back(source.Columns[static_cast<std::size_t>(c)][i]);
        SortKeys.emplace_back();
        ++Count;
    }
}

void TVeskFileInfoList::Clear() {
    for (auto& column : Columns) column.clear();
    SortKeys.clear();
    Count = 0;
}

void TVeskFileInfoList::ClearColumn(int column) {
    if (column < 0 || column >= kStoredColumns) ThrowIndexError(column);
    for (std::string& text : Columns[static_cast<std::size_t>(column)]) text.clear();
}

void TVeskFileInfoList::SetColumnText(int index, int column, std::string text) {
    Text(index, column); // checks both numbers
    Columns[static_cast<std::size_t>(column)][static_cast<std::size_t>(index)] = std::move(text);
}

const std::string& TVeskFileInfoList::Text(int index, int column) const {
    if (column < 0 || column >= kStoredColumns) ThrowIndexError(column);
    if (index < 0 || index >= Count) ThrowIndexError(index);
    return Columns[static_cast<std::size_t>(column)][static_cast<std::size_t>(index)];
}

void TVeskFileInfoList::GetEntry(int index, VeskFileInfo& info) const {
    if (index < 0 || index >= Count) ThrowIndexError(index);
    const auto i = static_cast<std::size_t>(index);
    info.Attrib = Columns[colAttrib][i];
    info.DateTime = Columns[colDateTime][i];
    info.Description = Columns[colDescription][i];
    info.Name = Columns[colName][i];
    info.Size = Columns[colSize][i];
    info.SymbolLink = Columns[colSymbolLink][i];
    info.Owner = Columns[colOwner][i];
    info.Group = Columns[colGroup][i];
}

namespace {

bool IsAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Decodes UTF-8; nullopt when the bytes are not valid UTF-8.
std::optional<QString> DecodeStrict(std::string_view text) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString result = decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (decoder.hasError()) return std::nullopt;
    return result;
}

} // namespace

int TVeskFileInfoList::IndexOfName(std::string_view name) const {
    // Names are identities, not display order: Unicode case folding decides equality
    // (collation would also equate texts that differ in ignorable characters).
    // Bytes that are not UTF-8 only match up to ASCII case.
    const bool nameIsAscii = IsAscii(name);
    std::optional<QString> decodedName;
    bool decodedNameTried = false;
    const auto& names = Columns[colName];
    const int total = std::min(Count, static_cast<int>(names.size()));
    for (int i = 0; i < total; ++i) {
        const std::string& candidate = names[static_cast<std::size_t>(i)];
        if (candidate == name) return i;
        if (nameIsAscii && IsAscii(candidate)) {
            if (EqualIgnoringAsciiCase(candidate, name)) return i;
            continue;
        }
        if (!decodedNameTried) {
            decodedName = DecodeStrict(name);
            decodedNameTried = true;
        }
        const std::optional<QString> decodedCandidate = DecodeStrict(candidate);
        if (decodedName && decodedCandidate) {
            if (decodedCandidate->compare(*decodedName, Qt::CaseInsensitive) == 0) return i;
        } else if (EqualIgnoringAsciiCase(candidate, name)) {
            return i;
        }
    }
    return -1;
}

void TVeskFileInfoList::Exchange(int a, int b) {
    if (a < 0 || a >= Count) ThrowIndexError(a);
    if (b < 0 || b >= Count) ThrowIndexError(b);
    const auto i = static_cast<std::size_t>(a);
    const auto j = static_cast<std::size_t>(b);
    for (auto& column : Columns) std::swap(column[i], column[j]);
    std::swap(SortKeys[i], SortKeys[j]);
}

void TVeskFileInfoList::Sort(int column, bool ascending) {
    if (Count <= 1 || column < 0 || column > colFileType || column == colSymbolLink) return;

    const int direction = ascending ? 1 : -1;
    std::vector<int> order(static_cast<std::size_t>(Count));
    for (int i = 0; i < Count; ++i) order[static_cast<std::size_t>(i)] = i;
    const auto all = [](std::size_t) { return true; };

    if (column == colSize) {
        const SizeKeys keys(Columns[colSize]);
        QuickSort(order, 0, Count - 1, [&](int a, int b) { return direction * keys.Compare(a, b); });
    } else if (column == colFileType) {
        std::vector<std::string> typeNames;
        typeNames.reserve(static_cast<std::size_t>(Count));
        for (const std::string& name : Columns[colName]) typeNames.push_back(platform::ShellTypeName(std::string_view(name)));
        const CollationKeys keys(typeNames, all);
        QuickSort(order, 0, Count - 1, [&](int a, int b) { return direction * keys.Compare(a, b); });
    } else {
        if (column == colDateTime) {
            for (int i = 0; i < Count; ++i)
                SortKeys[static_cast<std::size_t>(i)] = DateKey(Columns[colDateTime][static_cast<std::size_t>(i)]);
        }
        const auto& texts = column == colDateTime ? SortKeys : Columns[static_cast<std::size_t>(column)];
        const CollationKeys keys(texts, all);
        QuickSort(order, 0, Count - 1, [&](int a, int b) { return direction * keys.Compare(a, b); });
    }

    for (auto& texts : Columns) Reorder(texts, order);
    Reorder(SortKeys, order);
}

} // namespace corvane
