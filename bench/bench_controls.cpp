// The file list on a folder of 100,000 entries: the whole refill (copy, filter, sort,
// model reset, first paint of the visible rows), its parts, sorting by type, scrolling
// page by page, and the memory the view's copies take per entry. Offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLocale>
#include <QScrollBar>
#include <QTreeView>

#include <malloc.h>

#include <memory>
#include <random>
#include <string>

#include "controls/FtpListView.h"
#include "controls/FtpListViewTypes.h"
#include "engine/ftp/Ftp.h"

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
    static Fixture fixture;
    return fixture;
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
