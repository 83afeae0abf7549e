#pragma once
// Descriptions from software-archive index files, written into column 4 of the lists.
#include <string>

#include "listing/FileInfoList.h"

namespace corvane {

bool ApplyIndexFile(const std::string& localFileName, TVeskFileInfoList& folders, TVeskFileInfoList& files);

} // namespace corvane
