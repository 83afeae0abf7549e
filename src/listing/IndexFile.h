#pragma once
// Descriptions from software-archive index files, written into column 4 of the lists.
#include <string>

#include "listing/FileInfoList.h"

namespace corvane {

bool ApplyIndexFile(const std::string& localFileName, TVeskFileInfoList& folders, TVeskFileInfoList& files);

// The name of the first entry of `files` that archives use for their index file
// ("00index.txt", "INDEX", ...; any case), or empty.
std::string FindIndexFile(const TVeskFileInfoList& files);

} // namespace corvane
