// Listing parser and cache throughput: a million Unix, DOS and MLSD lines, and a 100,000-entry
// cache file written and read. Goals: at least 1,000,000 lines/s; each cache step < 200 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "listing/ListCache.h"
#include "listing/ListParse.h"
#include "listing/ListText.h"

namespace {

// The number of lines each parse benchmark feeds per iteration, taken by cycling through a
// 1,000-line set.
constexpr int kLines = 1'000'000;
// The entry count of the cache file that is written and read.
constexpr int kCacheEntries = 100'000;

// The folder is made once with mkdtemp, and the program aborts if that fails. The same step passes
// it to SetStartupValuesForTesting. ParseMillion and the cache benchmarks call this first, so that
// setup comes before any parse.
const std::string& TempFolder() {
    static const std::string folder = [] {
        char name[] = "/tmp/bench-listparse-XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        corvane::SetStartupValuesForTesting("2024", name);
        return std::string(name);
    }();
    return folder;
}

// Every 7th of the 1,000 lines is a directory. Every 3rd carries the year 2019; the others carry a
// time such as " 14:14 " (i = 4), with an hour of 10 to 19. Names contain spaces, for example
// "file number 4.txt".
std::vector<std::string> UnixLines() {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
        std::string when =
            i % 3 == 0 ? " 2019 " : " 1" + std::to_string(i % 10) + ":" + std::to_string(10 + i % 50) + " ";
        lines.push_back(std::string(i % 7 == 0 ? "drwxr-xr-x" : "-rw-r--r--") + "    1 1000     1000     " +
                        std::to_string(1000 + i * 7919) + " " + kMonths[i % 12] + " " +
                        std::to_string(1 + i % 28) + when + "file number " + std::to_string(i) + ".txt");
    }
    return lines;
}

std::vector<std::string> DosLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
        // The size is right-aligned to 20 columns. The <DIR> text is already 20 characters, so
        // nothing is inserted. For i = 1, the size 8919 gets 16 leading spaces. The largest size,
        // 7912081 at i = 999, still fits.
        std::string size = i % 7 == 0 ? "      <DIR>         " : std::to_string(1000 + i * 7919);
        size.insert(0, 20 - size.size(), ' ');
        std::string line = "0";
        line += std::to_string(1 + i % 9);
        line += "-15-03  10:";
        line += std::to_string(10 + i % 50);
        // Odd i gives AM and even i gives PM. The date is "0m-15-03" with a month of 1 to 9.
        line += i % 2 ? "AM " : "PM ";
        line += size;
        line += " file number ";
        line += std::to_string(i);
        line += ".txt";
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> MlsdLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
        // Directory lines carry a "sizd" fact instead of "size". For i = 0 the modify fact is
        // 20190115103000; the hour runs from 10 to 22. A space separates the facts from the name.
        std::string line =
            i % 7 == 0 ? "type=dir;sizd=4096;" : "type=file;size=" + std::to_string(1000 + i * 7919) + ";";
        line += "modify=20190" + std::to_string(1 + i % 9) + "15" + std::to_string(10 + i % 13) +
                "3000;perm=adfrw;";
        line += i % 7 == 0 ? "UNIX.mode=0755;" : "UNIX.mode=0644;";
        line += "UNIX.owner=user;UNIX.group=users; file number ";
        line += std::to_string(i);
        line += ".txt";
        lines.push_back(std::move(line));
    }
    return lines;
}

// Parses a million lines with parse(line) and reports the rate.
template <class Parse>
void ParseMillion(benchmark::State& state, const std::vector<std::string>& lines, Parse parse) {
    TempFolder();
    for (auto _ : state) {
        std::size_t accepted = 0;
        for (int i = 0; i < kLines; ++i)
            accepted += parse(lines[static_cast<std::size_t>(i) % lines.size()]).accepted;
        if (accepted != kLines) state.SkipWithError("a line was not accepted");
        benchmark::DoNotOptimize(accepted);
    }
    // kIsRate divides lines times iterations by the elapsed time, giving lines per second.
    state.counters["lines/s"] = benchmark::Counter(
        static_cast<double>(kLines) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void ParseMillion(benchmark::State& state, const std::vector<std::string>& lines,
                  corvane::TVeskServerType type) {
    // One parser serves all million lines; the lambda captures it by reference.
    corvane::TListParser parser;
    ParseMillion(state, lines, [&](const std::string& line) { return parser.ParseListLine(type, line); });
}

void BM_ParseUnixLines(benchmark::State& state) {
    ParseMillion(state, UnixLines(), corvane::TVeskServerType::ftpstUNIX);
}
void BM_ParseDosLines(benchmark::State& state) {
    ParseMillion(state, DosLines(), corvane::TVeskServerType::ftpstMSFTP);
}
void BM_ParseUnixLinesAutomaticKind(benchmark::State& state) {
    ParseMillion(state, UnixLines(), corvane::TVeskServerType::ftpstAutoDetect);
}
void BM_ParseMlsdLines(benchmark::State& state) {
    ParseMillion(state, MlsdLines(), [](const std::string& line) { return corvane::ParseMlsdLine(line); });
}
// The same MLSD lines, fed through the list parser with automatic detection instead of
// ParseMlsdLine directly.
void BM_ParseMlsdLinesFromList(benchmark::State& state) {
    ParseMillion(state, MlsdLines(), corvane::TVeskServerType::ftpstAutoDetect);
}

corvane::TVeskFileInfoList CacheList() {
    corvane::TVeskFileInfoList list;
    const std::vector<std::string> lines = UnixLines();
    corvane::TListParser parser;
    for (int i = 0; i < kCacheEntries; ++i) {
        const corvane::ParsedLine e =
            parser.ParseListLine(corvane::TVeskServerType::ftpstUNIX, lines[i % lines.size()]);
        // The 1,000 Unix lines are reused, and the index is appended to keep names distinct: i =
        // 1005 gives "file number 5.txt1005". Every tenth entry gets a description.
        list.AddFields(e.Name + std::to_string(i), e.Attrib, e.DateTime, e.Size, e.SymbolLink, e.Owner,
                       e.Group, i % 10 == 0 ? "A description of this file" : "");
    }
    return list;
}

void BM_WriteCache100k(benchmark::State& state) {
    const std::string file = TempFolder() + "/bench.cachef";
    // The list is built before timing. Each iteration writes it to the same path again.
    const corvane::TVeskFileInfoList list = CacheList();
    for (auto _ : state)
        corvane::WriteCacheFile(file, list);
}

void BM_ReadCache100k(benchmark::State& state) {
    const std::string file = TempFolder() + "/bench.cachef";
    // The file is written once, before timing. Each iteration reads it into the same list and
    // checks for 100,000 entries.
    corvane::WriteCacheFile(file, CacheList());
    corvane::TVeskFileInfoList list;
    for (auto _ : state)
        if (!corvane::ReadCacheFile(file, list, 0) || list.Count != kCacheEntries)
            state.SkipWithError("read failed");
}

} // namespace

BENCHMARK(BM_ParseUnixLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDosLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUnixLinesAutomaticKind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMlsdLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMlsdLinesFromList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCache100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCache100k)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
