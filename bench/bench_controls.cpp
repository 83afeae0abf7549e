// The file list on a folder of 100,000 entries: the whole refill (copy, filter, sort,
// model reset, first paint of the visible rows), its parts, sorting by type, a column
// click by each common key, scrolling page by page, the memory the view's copies take
// per entry, and memory over ten listings and sorts. Offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLocale>
#include <QScrollBar>
#include <QTreeView>

#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "controls/FtpListView.h"
#include "controls/FtpListViewTypes.h"
#include "engine/ftp/Ftp.h"
#include "listing/ListCache.h"
#include "listing/ListParse.h"

namespace {

using namespace corvane;

constexpr int kEntries = 100000;

void Fill(TVeskFileInfoList& files, TVeskFileInfoList& folders, int count) {
    std::mt19937 random(42);
    const char* kSuffixes[] = {".txt", ".tar.gz", ".png", ".c", ".html", "", ".iso", ".JPG", ".pdf", ".mp3"};
    for (int i = 0; i < count; ++i) {
        const unsigned r = random();
        std::string name = (r % 3 == 0   ? "Report_"
                            : r % 3 == 1 ? "img-"
                                         : "release.") +
                           std::to_string(random() % 1000000) + kSuffixes[r % 10];
        auto& list = i % 20 == 0 ? folders : files;
        list.AddFields(std::move(name), "-rw-r--r--", std::to_string(random() % 12 + 1) + "/12/2003 10:15 AM",
                       std::to_string(random() % 5000000000ULL), "", "ftp", "ftp", "");
    }
}

struct Fixture {
    TVesk engine;
    TVeskListView view;
    Fixture() {
        Fill(engine.Files, engine.Folders, kEntries);
        engine.CurrentDirectory = "/pub";
        view.resize(1000, 700);
        view.show();
        view.SetClient(&engine);
        view.grab(); // warm the type cache and the style
    }
};

Fixture& Shared() {
    // Never destroyed: its widgets must not outlive the application object at exit.
    static Fixture* fixture = new Fixture;
    return *fixture;
}

void BM_RefillAndFirstPaint(benchmark::State& state) {
    Fixture& f = Shared();
    f.view.SortType = static_cast<TVeskSortBase>(state.range(0));
    f.view.SetFilter(state.range(1) ? QStringList{QStringLiteral("*.txt"), QStringLiteral("img-*")}
                                    : QStringList{});
    for (auto _ : state) {
        f.view.Refill();
        benchmark::DoNotOptimize(f.view.ReportView()->viewport()->grab());
    }
    state.counters["rows"] = f.view.Model()->rowCount();
    f.view.SetFilter({});
    f.view.SortType = TVeskSortBase::stName;
}
BENCHMARK(BM_RefillAndFirstPaint)
    ->ArgNames({"sort", "filter"})
    ->Args({static_cast<int>(TVeskSortBase::stName), 0})
    ->Args({static_cast<int>(TVeskSortBase::stName), 1})
    ->Args({static_cast<int>(TVeskSortBase::stFileType), 0})
    ->Args({static_cast<int>(TVeskSortBase::stSize), 0})
    ->Args({static_cast<int>(TVeskSortBase::stNone), 0})
    ->Unit(benchmark::kMillisecond);

// The parts of a refill by name.
void BM_Copy(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        TVeskFileInfoList files;
        files.Assign(f.engine.Files);
        benchmark::DoNotOptimize(files.Count);
    }
}
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);

void BM_SortByName(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        state.PauseTiming();
        TVeskFileInfoList files;
        files.Assign(f.engine.Files);
        state.ResumeTiming();
        SortEntries(files, TVeskSortBase::stName, true);
    }
}
BENCHMARK(BM_SortByName)->Unit(benchmark::kMillisecond);

void BM_FirstPaint(benchmark::State& state) {
    Fixture& f = Shared();
    f.view.Refill();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.view.ReportView()->viewport()->grab());
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

// A column click: the rows on show, in another key's order, sorted by this key (the
// next paint aside).
void BM_ColumnClick(benchmark::State& state) {
    Fixture& f = Shared();
    f.view.Refill();
    const auto sort = static_cast<TVeskSortBase>(state.range(0));
    const TVeskSortBase before =
        sort == TVeskSortBase::stName ? TVeskSortBase::stSize : TVeskSortBase::stName;
    for (auto _ : state) {
        state.PauseTiming();
        f.view.SortBy(before, true);
        state.ResumeTiming();
        f.view.SortBy(sort, true);
    }
    f.view.SortBy(TVeskSortBase::stName, true);
}
BENCHMARK(BM_ColumnClick)
    ->ArgName("sort")
    ->Arg(static_cast<int>(TVeskSortBase::stName))
    ->Arg(static_cast<int>(TVeskSortBase::stSize))
    ->Arg(static_cast<int>(TVeskSortBase::stFileType))
    ->Arg(static_cast<int>(TVeskSortBase::stDateTime))
    ->Unit(benchmark::kMillisecond);

// One page down and a paint; the type cache is asked nothing new.
void BM_ScrollPage(benchmark::State& state) {
    Fixture& f = Shared();
    f.view.Refill();
    QScrollBar* bar = f.view.ReportView()->verticalScrollBar();
    const int queries = TypeQueryCount();
    int value = 0;
    for (auto _ : state) {
        value = value + bar->pageStep() > bar->maximum() ? 0 : value + bar->pageStep();
        bar->setValue(value);
        benchmark::DoNotOptimize(f.view.ReportView()->viewport()->grab());
    }
    state.counters["new_type_queries"] = TypeQueryCount() - queries;
}
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMicrosecond);

// Heap taken by the view's copies of a listing, per entry.
void BM_MemoryPerEntry(benchmark::State& state) {
    Fixture& f = Shared();
    double perEntry = 0;
    for (auto _ : state) {
        f.view.SetClient(nullptr);
        malloc_trim(0);
        const auto before = mallinfo2().uordblks;
        f.view.SetClient(&f.engine);
        const auto after = mallinfo2().uordblks;
        perEntry = static_cast<double>(after - before) / kEntries;
    }
    state.counters["bytes_per_entry"] = perEntry;
}
BENCHMARK(BM_MemoryPerEntry)->Iterations(1)->Unit(benchmark::kMillisecond);

// What each copy of a listing costs per entry, and whether memory stays flat when a
// folder of 100,000 entries is listed and sorted ten times. A listing goes the engine's
// way: every raw line kept, each parsed, the parsed lists taken over as Files and
// Folders; the view then takes its copy and is sorted by size and by name. Counters:
// heap bytes per entry of the raw lines, the engine's lists and the view's copy; the
// cache file's bytes per entry; the heap in use and the process's resident size after
// each round (MiB).
long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<std::string> ListingLines(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        lines.push_back(
            (i % 20 == 0 ? "drwxr-xr-x 2 ftp ftp 4096 Dec 12 2003 dir-" : "-rw-r--r-- 1 ftp ftp ") +
            (i % 20 == 0 ? std::to_string(i)
                         : std::to_string(random() % 5000000000ULL) + " Dec 12 2003 file-" +
                               std::to_string(random() % 1000000) + ".txt"));
    return lines;
}

void BM_ListAndSortTenTimes(benchmark::State& state) {
    Fixture& f = Shared();
    const std::size_t heapBefore = mallinfo2().uordblks;
    for (auto _ : state) {
        for (int round = 1; round <= 10; ++round) {
            // The engine's next listing replaces the last one's raw lines and lists.
            const std::size_t start = mallinfo2().uordblks;
            std::vector<std::string> raw;
            raw.reserve(kEntries);
            TVeskFileInfoList files, folders;
            TListParser parser;
            for (std::string& line : ListingLines(kEntries, static_cast<unsigned>(round))) {
                ParsedLine entry = parser.ParseListLine(TVeskServerType::ftpstUNIX, line);
                raw.push_back(std::move(line));
                if (!entry.accepted) continue;
                (entry.folder ? folders : files)
                    .AddFields(std::move(entry.Name), std::move(entry.Attrib), std::move(entry.DateTime),
                               std::move(entry.Size), std::move(entry.SymbolLink), std::move(entry.Owner),
                               std::move(entry.Group), {});
            }
            const std::size_t parsed = mallinfo2().uordblks;
            std::vector<std::string> rawOnly(raw);
            const std::size_t rawBytes = mallinfo2().uordblks - parsed;
            rawOnly = {};
            f.engine.Files = std::move(files);
            f.engine.Folders = std::move(folders);
            f.view.SetClient(nullptr);
            const std::size_t beforeView = mallinfo2().uordblks;
            f.view.SetClient(&f.engine);
            const std::size_t viewBytes = mallinfo2().uordblks - beforeView;
            f.view.SortBy(TVeskSortBase::stSize, true);
            f.view.SortBy(TVeskSortBase::stName, true);
            if (round == 1) {
                state.counters["raw_lines_B"] = static_cast<double>(rawBytes) / kEntries;
                state.counters["engine_lists_B"] = static_cast<double>(parsed - start - rawBytes) / kEntries;
                state.counters["view_copy_B"] = static_cast<double>(viewBytes) / kEntries;
                const std::string cacheFile = "/tmp/corvane-bench-cache-" + std::to_string(getpid());
                WriteCacheFile(cacheFile, f.engine.Files);
                WriteCacheFile(cacheFile + "d", f.engine.Folders);
                state.counters["cache_file_B"] =
                    static_cast<double>(std::filesystem::file_size(cacheFile) +
                                        std::filesystem::file_size(cacheFile + "d")) /
                    kEntries;
                std::filesystem::remove(cacheFile);
                std::filesystem::remove(cacheFile + "d");
            }
            state.counters["rss_MiB_" + std::to_string(round)] = static_cast<double>(ResidentKiB()) / 1024;
            state.counters["heap_MiB_" + std::to_string(round)] =
                static_cast<double>(mallinfo2().uordblks) / (1024 * 1024);
        }
    }
    state.counters["heap_growth_MiB"] =
        (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore)) / (1024 * 1024);
}
BENCHMARK(BM_ListAndSortTenTimes)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
