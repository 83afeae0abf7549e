// ApplyIndexFile of any bytes against lists that hold a few entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "listing/IndexFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Made once per process; every input overwrites the same index.txt, and a failed mkdtemp
    // aborts.
    static const std::string file = [] {
        char name[] = "/tmp/fuzz-indexfile-XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        return std::string(name) + "/index.txt";
    }();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    corvane::TVeskFileInfoList folders;
    corvane::TVeskFileInfoList files;
    // Folder names include an empty one and one with a space.
    for (const char* name : {"pub", "incoming", "", "a b"})
        folders.AddFields(name, "", "", "0", "", "", "", "x");
    // File names include one shared with a folder, one ending in a dot and one in quotes.
    for (const char* name : {"README.TXT", "pub", "tool.zip", "NOEXT.", "\"q\""})
        files.AddFields(name, "", "", "1", "", "", "", "x");
    // Any false return aborts, so ApplyIndexFile must accept every byte sequence.
    if (!corvane::ApplyIndexFile(file, folders, files)) std::abort();
    return 0;
}
