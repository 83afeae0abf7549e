// The column-wise entry list. Sort orders come from FileInfoSort; the nine columns
// are then reordered in one pass each.
#include "listing/FileInfoList.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "listing/FileInfoSort.h"
#include "listing/TextPieces.h"
#include "platform/Shell.h"

namespace corvane {
namespace {

// Stored columns are 0..7; colFileType (8) exists only for Sort, so ClearColumn and Text refuse
// it.
constexpr int kStoredColumns = 8;

[[noreturn]] void ThrowIndexError(int index) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

// The lists are public: refuse to walk them when someone left them out of step with Count.
void CheckShape(const TVeskFileInfoList& list) {
    // Count must be non-negative and equal the size of SortKeys and of all eight columns;
    // otherwise Count itself is thrown as the bad index.
    bool inStep = list.Count >= 0 && list.SortKeys.size() == static_cast<std::size_t>(list.Count);
    for (const auto& column : list.Columns)
        inStep = inStep && column.size() == static_cast<std::size_t>(list.Count);
    if (!inStep) ThrowIndexError(list.Count);
}

// Puts entry order[k] at k in all nine lists. Gathering into one scratch buffer that
// is swapped with each list in turn reads at random but writes in sequence.
void Reorder(std::array<std::vector<std::string>*, 9> lists, const std::vector<int>& order) {
    // order must be a permutation of 0..n-1 for lists of n entries, so each old entry is moved out
    // exactly once: order {2,0,1} turns {a,b,c} into {c,a,b}, and the moved-from strings left in
    // scratch are all overwritten by the next list.
    std::vector<std::string> scratch(order.size());
    for (std::vector<std::string>* list : lists) {
        for (std::size_t k = 0; k < order.size(); ++k)
            scratch[k] = std::move((*list)[static_cast<std::size_t>(order[k])]);
        list->swap(scratch);
    }
}

} // namespace

void TVeskFileInfoList::AddFields(std::string name, std::string attrib, std::string dateTime,
                                  std::string size, std::string symbolLink, std::string owner,
                                  std::string group, std::string description) {
    Columns[colAttrib].push_back(std::move(attrib));
    Columns[colDateTime].push_back(std::move(dateTime));
    Columns[colSize].push_back(std::move(size));
    Columns[colSymbolLink].push_back(std::move(symbolLink));
    Columns[colDescription].push_back(std::move(description));
    Columns[colName].push_back(std::move(name));
    Columns[colOwner].push_back(std::move(owner));
    Columns[colGroup].push_back(std::move(group));
    // An empty sort key keeps SortKeys in step with Count; Sort fills it only when ordering by
    // date.
    SortKeys.emplace_back();
    ++Count;
}

void TVeskFileInfoList::Add(const VeskFileInfo& info) {
    AddFields(info.Name, info.Attrib, info.DateTime, info.Size, info.SymbolLink, info.Owner, info.Group,
              info.Description);
}

void TVeskFileInfoList::Assign(const TVeskFileInfoList& source) {
    if (&source == this) {
        // Clear would empty the source before it is read, so assigning a list to itself goes
        // through a copy.
        const TVeskFileInfoList copy = source;
        Assign(copy);
        return;
    }
    // Checked before Clear, so a source out of step throws and leaves this list as it was.
    CheckShape(source);
    Clear();
    std::vector<std::size_t> kept;
    kept.reserve(static_cast<std::size_t>(source.Count));
    const auto& dates = source.Columns[colDateTime];
    // Entries whose date text starts with '/' are left out, while an empty date keeps its entry:
    // dates {"1", "/x", ""} keep entries 0 and 2.
    for (std::size_t i = 0; i < static_cast<std::size_t>(source.Count); ++i)
        if (dates[i].empty() || dates[i].front() != '/') kept.push_back(i);
    // Column by column: one source column at a time stays in cache.
    for (std::size_t c = 0; c < Columns.size(); ++c) {
        Columns[c].reserve(kept.size());
        for (const std::size_t i : kept)
            Columns[c].push_back(source.Columns[c][i]);
    }
    // Sort keys are not copied; the kept entries get empty ones, as AddFields gives.
    SortKeys.resize(kept.size());
    Count = static_cast<int>(kept.size());
}

void TVeskFileInfoList::Clear() {
    for (auto& column : Columns)
        column.clear();
    SortKeys.clear();
    Count = 0;
}

void TVeskFileInfoList::ClearColumn(int column) {
    if (column < 0 || column >= kStoredColumns) ThrowIndexError(column);
    for (std::string& text : Columns[static_cast<std::size_t>(column)])
        text.clear();
}

void TVeskFileInfoList::SetColumnText(int index, int column, std::string text) {
    Text(index, column); // checks both numbers
    Columns[static_cast<std::size_t>(column)][static_cast<std::size_t>(index)] = std::move(text);
}

const std::string& TVeskFileInfoList::Text(int index, int column) const {
    // The column is checked first, so when both numbers are out of range the message names the
    // column.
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

using pieces::IsAscii;

// Decodes UTF-8; nullopt when the bytes are not valid UTF-8.
std::optional<QString> DecodeStrict(std::string_view text) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString result = decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (decoder.hasError()) return std::nullopt;
    return result;
}

} // namespace

// name_ only views the text passed in, so that text must outlive the matcher; the ASCII test on it
// is done once here.
TNameMatcher::TNameMatcher(std::string_view name) : name_(name), nameIsAscii_(IsAscii(name)) {}

bool TNameMatcher::Matches(std::string_view candidate) {
    // Names are identities, not display order: Unicode case folding decides equality
    // (collation would also equate texts that differ in ignorable characters).
    // Bytes that are not UTF-8 only match up to ASCII case.
    if (candidate == name_) return true;
    // Two ASCII texts never reach the decoder: "Readme.TXT" matches "README.txt" here.
    if (nameIsAscii_ && IsAscii(candidate)) return pieces::EqualIgnoringAsciiCase(candidate, name_);
    // The name is decoded at most once per matcher, on the first comparison that needs it; the
    // flag also stops retrying a name that is not UTF-8.
    if (!decodedNameTried_) {
        if (const std::optional<QString> decoded = DecodeStrict(name_))
            decodedName_ = decoded->toStdU16String();
        decodedNameTried_ = true;
    }
    const std::optional<QString> decodedCandidate = DecodeStrict(candidate);
    if (decodedName_ && decodedCandidate)
        return decodedCandidate->compare(QStringView(*decodedName_), Qt::CaseInsensitive) == 0;
    return pieces::EqualIgnoringAsciiCase(candidate, name_);
}

int TVeskFileInfoList::IndexOfName(std::string_view name) const {
    // Matches caches the decoded name and so is not const; each call builds its own matcher.
    TNameMatcher matcher(name);
    const auto& names = Columns[colName];
    // Goes no further than the shorter of Count and the name column, so a list out of step is not
    // read past its end; the first match wins and -1 means none.
    const int total = std::min(Count, static_cast<int>(names.size()));
    for (int i = 0; i < total; ++i)
        if (matcher.Matches(names[static_cast<std::size_t>(i)])) return i;
    return -1;
}

void TVeskFileInfoList::Exchange(int a, int b) {
    if (a < 0 || a >= Count) ThrowIndexError(a);
    if (b < 0 || b >= Count) ThrowIndexError(b);
    const auto i = static_cast<std::size_t>(a);
    const auto j = static_cast<std::size_t>(b);
    for (auto& column : Columns)
        std::swap(column[i], column[j]);
    std::swap(SortKeys[i], SortKeys[j]);
}

void TVeskFileInfoList::Sort(int column, bool ascending) {
    // Fewer than two entries, a column outside 0..8, or the link column: nothing is reordered.
    if (Count <= 1 || column < 0 || column > colFileType || column == colSymbolLink) return;
    CheckShape(*this);

    std::vector<int> order;
    if (column == colSize) {
        // Texts that parse whole as 64-bit integers order by value; the others are ranked by
        // collation and come before every number when ascending.
        order = sorting::SizeOrder(Columns[colSize], ascending);
    } else if (column == colFileType) {
        // Orders the names as mapped by platform::ShellTypeName, mapped afresh on each call.
        std::vector<std::string> typeNames;
        typeNames.reserve(static_cast<std::size_t>(Count));
        for (const std::string& name : Columns[colName])
            typeNames.push_back(platform::ShellTypeName(std::string_view(name)));
        order = sorting::TextOrder(typeNames, ascending);
    } else if (column == colDateTime) {
        // DateKey puts the pieces of each date text year first and pads a one-digit month, day or
        // hour with '0', so text order follows the date; the keys stay in SortKeys after the sort.
        for (std::size_t i = 0; i < SortKeys.size(); ++i)
            SortKeys[i] = sorting::DateKey(Columns[colDateTime][i]);
        order = sorting::TextOrder(SortKeys, ascending);
    } else {
        // Other stored columns are ranked by case-insensitive collation in the default locale.
        order = sorting::TextOrder(Columns[static_cast<std::size_t>(column)], ascending);
    }

    // One order is applied to all eight columns and SortKeys, so each row stays together.
    Reorder({&Columns[0], &Columns[1], &Columns[2], &Columns[3], &Columns[4], &Columns[5], &Columns[6],
             &Columns[7], &SortKeys},
            order);
}

} // namespace corvane
