#pragma once
// The names of an entry list in its order, for comparing a listing with a table.
#include <string>
#include <vector>

#include "listing/FileInfoList.h"

namespace corvane::test {

inline std::vector<std::string> Names(const TVeskFileInfoList& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.Count; ++i)
        names.push_back(list.Name(i));
    return names;
}

} // namespace corvane::test
