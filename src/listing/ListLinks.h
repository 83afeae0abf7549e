#pragma once
// Links of a finished listing whose target is an entry of the same folder.
#include <functional>

#include "listing/FileInfoList.h"

namespace corvane {

// A link ("-> target") whose target names an entry of the same listing takes that
// entry's kind: lib.so -> lib.so.1 is a file when lib.so.1 is a listed file, a link to
// a listed folder is a folder. Chains of such links are followed; a link whose target
// lies elsewhere, or that ends in a loop, keeps the list the parser gave it. Entries
// that change kind move to the end of the other list; the rest keep their order.
void SettleLinkKinds(TVeskFileInfoList& files, TVeskFileInfoList& folders);

// Moves the folders for whose index `isFile` holds to the end of the files.
void TakeFoldersAsFiles(TVeskFileInfoList& files, TVeskFileInfoList& folders,
                        const std::function<bool(int index)>& isFile);

} // namespace corvane
