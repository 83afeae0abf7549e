// ReadCacheFile of any bytes; whatever reads back must survive a write and a second read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "listing/ListCache.h"
#include "listing/ListText.h"

namespace {

// Makes one temporary folder on first call and reuses it for every input, aborting if mkdtemp
// fails; the folder is also handed to SetStartupValuesForTesting before any read.
const std::string& Folder() {
    static const std::string folder = [] {
        char name[] = "/tmp/fuzz-cachefile-XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        corvane::SetStartupValuesForTesting("2024", name);
        return std::string(name);
    }();
    return folder;
}

// Counts must match, then the text of all eight columns of each entry, compared in order.
bool SameEntries(const corvane::TVeskFileInfoList& a, const corvane::TVeskFileInfoList& b) {
    if (a.Count != b.Count) return false;
    for (int i = 0; i < a.Count; ++i)
        for (int column = 0; column < 8; ++column)
            if (a.Text(i, column) != b.Text(i, column)) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = Folder() + "/input.cachef";
    const std::string again = Folder() + "/again.cachef";
    // Truncation means no bytes from the previous input remain.
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    corvane::TVeskFileInfoList list;
    // Only input that ReadCacheFile accepts goes through the write and the second read.
    if (!corvane::ReadCacheFile(input, list, 0)) return 0;
    corvane::WriteCacheFile(again, list);
    corvane::TVeskFileInfoList read;
    // When the write left no file nothing is checked; otherwise a failed reread or different
    // entries abort.
    if (::access(again.c_str(), F_OK) == 0 &&
        (!corvane::ReadCacheFile(again, read, 0) || !SameEntries(list, read)))
        std::abort();
    ::unlink(again.c_str());
    return 0;
}
