// Entry list speed on a large directory: sorts by the common columns, copying and
// lookup by name. Run in the C locale and in a real one (collation differs).
#include <benchmark/benchmark.h>

#include <QLocale>

#include <random>
#include <string>

#include "listing/FileInfoList.h"

namespace {

using corvane::TVeskFileInfoList;

// Also the per-iteration item count that SetItemsProcessed reports, so a rate reads as entries per
// second.
constexpr int kEntries = 100000;

// The fixed seed gives every run the same listing. Each entry draws r once: r % 3 picks the prefix
// and r % 8 the suffix (r = 10 gives "img-" and ".png"). The date is month 1 to 12, day 1 to 28
// and year 1995 to 2024, with a 12-hour time and a minute of 10 to 59. Owner and group come from r
// % 5 and (r / 5) % 5, which mixes upper- and lower-case names.
TVeskFileInfoList MakeListing(int count) {
    std::mt19937 random(42);
    const char* kSuffixes[] = {".txt", ".tar.gz", ".png", ".c", ".html", "", ".iso", ".JPG"};
    const char* kOwners[] = {"root", "ftp", "Alice", "bob", "www-data"};
    TVeskFileInfoList list;
    for (int i = 0; i < count; ++i) {
        const unsigned r = random();
        std::string name = (r % 3 == 0   ? "Report_"
                            : r % 3 == 1 ? "img-"
                                         : "release.") +
                           std::to_string(random() % 1000000) + kSuffixes[r % 8];
        const int hour = static_cast<int>(random() % 24);
        std::string date = std::to_string(random() % 12 + 1) + "/" + std::to_string(random() % 28 + 1) + "/" +
                           std::to_string(1995 + random() % 30) + " " +
                           std::to_string(hour > 12 ? hour - 12 : hour) + ":" +
                           std::to_string(10 + random() % 50) + (hour > 12 ? " PM" : " AM");
        list.AddFields(std::move(name), "-rw-r--r--", std::move(date),
                       std::to_string(random() % 5000000000ULL), "", kOwners[r % 5], kOwners[(r / 5) % 5],
                       "");
    }
    return list;
}

// Built once, on the first call, and shared by every benchmark here. In BM_Sort that call falls
// inside paused time.
const TVeskFileInfoList& Listing() {
    static const TVeskFileInfoList list = MakeListing(kEntries);
    return list;
}

// Argument 0 selects the C locale; any other value selects US English. The default stays set for
// the benchmarks that run after this one.
void UseLocale(const benchmark::State& state) {
    QLocale::setDefault(state.range(0) == 0 ? QLocale::c()
                                            : QLocale(QLocale::English, QLocale::UnitedStates));
}

// Each iteration sorts a fresh copy of the unsorted listing. The copy is made with the clock
// paused, so only Sort is timed.
void BM_Sort(benchmark::State& state, int column) {
    UseLocale(state);
    for (auto _ : state) {
        state.PauseTiming();
        TVeskFileInfoList list = Listing();
        state.ResumeTiming();
        list.Sort(column, true);
        benchmark::DoNotOptimize(list.Count);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_SortByName(benchmark::State& state) {
    BM_Sort(state, corvane::colName);
}
void BM_SortBySize(benchmark::State& state) {
    BM_Sort(state, corvane::colSize);
}
void BM_SortByDate(benchmark::State& state) {
    BM_Sort(state, corvane::colDateTime);
}
void BM_SortByOwner(benchmark::State& state) {
    BM_Sort(state, corvane::colOwner);
}
void BM_SortByType(benchmark::State& state) {
    BM_Sort(state, corvane::colFileType);
}

// The same target is reused, so each Assign replaces a full 100,000-entry list.
void BM_Assign(benchmark::State& state) {
    const TVeskFileInfoList& source = Listing();
    TVeskFileInfoList target;
    for (auto _ : state) {
        target.Assign(source);
        benchmark::DoNotOptimize(target.Count);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// No generated name can match, because all of them start with "Report_", "img-" or "release.".
// Each call counts as 100,000 items.
void BM_IndexOfNameMissing(benchmark::State& state) {
    UseLocale(state);
    const TVeskFileInfoList& list = Listing();
    for (auto _ : state)
        benchmark::DoNotOptimize(list.IndexOfName("NOT-THERE.txt"));
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// Argument 0 runs in the C locale and 1 in US English, because collation differs between them.
BENCHMARK(BM_SortByName)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortBySize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByDate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByOwner)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Sorting by type runs only in the real locale, and for one iteration.
BENCHMARK(BM_SortByType)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Assign)->Unit(benchmark::kMillisecond);
// The lookup is measured only in the C locale.
BENCHMARK(BM_IndexOfNameMissing)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
