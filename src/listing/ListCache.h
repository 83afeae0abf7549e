#pragma once
// On-disk listing cache: a folders file and a files file per remote folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "listing/FileInfoList.h"

namespace corvane {

// Creates the cache folder (private) and takes today's date number.
void PrepareCacheFolder();
// The cache folder with a trailing "/".
std::string CacheFolder();
std::string CacheFileName(std::string_view server, std::string_view user, std::string_view path, bool folders,
                          std::uint16_t port);
void WriteCacheFile(const std::string& fileName, const TVeskFileInfoList& list);
bool ReadCacheFile(const std::string& fileName, TVeskFileInfoList& list, int expireDays);
// Today's date number (yyyymmdd) as taken by PrepareCacheFolder; settable for tests.
int CacheToday();
void SetCacheTodayForTesting(int yyyymmdd);

} // namespace corvane
