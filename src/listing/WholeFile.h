#pragma once
// Whole-file reads for the cache and the index files.
#include <string>

namespace corvane {

// The file's bytes; false if it cannot be opened or read (or is not a regular file).
bool ReadWholeFile(const std::string& fileName, std::string& bytes);

} // namespace corvane
