// Links are first judged from the target's name alone, line by line; once the whole
// folder is known, a target that is one of its entries tells the kind for certain.
#include "listing/ListLinks.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {
namespace {

struct Place {
    bool folder;
    int index;
};

// The target as a name in the same folder ("./lib.so.1" and "sub/" included), or empty.
std::string_view SameFolderTarget(std::string_view link) {
    if (link.substr(0, 2) != "->") return {};
    link.remove_prefix(2);
    if (!link.empty() && link.front() == ' ') link.remove_prefix(1);
    while (link.substr(0, 2) == "./")
        link.remove_prefix(2);
    if (!link.empty() && link.back() == '/') link.remove_suffix(1);
    if (link.empty() || link == "." || link == ".." || link.find('/') != std::string_view::npos) return {};
    return link;
}

void MoveEntries(TVeskFileInfoList& from, TVeskFileInfoList& to, const std::vector<bool>& moving) {
    TVeskFileInfoList kept;
    VeskFileInfo info;
    for (int i = 0; i < from.Count; ++i) {
        from.GetEntry(i, info);
        (moving[static_cast<std::size_t>(i)] ? to : kept).Add(info);
    }
    from = std::move(kept);
}

void Append(TVeskFileInfoList& to, const TVeskFileInfoList& from) {
    VeskFileInfo info;
    for (int i = 0; i < from.Count; ++i) {
        from.GetEntry(i, info);
        to.Add(info);
    }
}

} // namespace

void SettleLinkKinds(TVeskFileInfoList& files, TVeskFileInfoList& folders) {
    std::unordered_map<std::string_view, Place> places;
    for (int i = 0; i < files.Count; ++i)
        places.emplace(files.Name(i), Place{false, i});
    for (int i = 0; i < folders.Count; ++i)
        places.emplace(folders.Name(i), Place{true, i});

    auto linkOf = [&](Place place) -> const std::string& {
        return (place.folder ? folders : files).Text(place.index, colSymbolLink);
    };
    // Follows same-folder targets to an entry that is no such link; nullopt on a loop.
    const std::size_t maxSteps = places.size() + 1;
    auto settle = [&](Place start) -> std::optional<bool> {
        Place at = start;
        for (std::size_t step = 0; step < maxSteps; ++step) {
            const std::string_view target = SameFolderTarget(linkOf(at));
            const auto found = target.empty() ? places.end() : places.find(target);
            if (found == places.end()) return at.folder;
            at = found->second;
        }
        return std::nullopt;
    };

    std::vector<bool> filesToFolders(static_cast<std::size_t>(files.Count));
    std::vector<bool> foldersToFiles(static_cast<std::size_t>(folders.Count));
    bool any = false;
    for (int i = 0; i < files.Count; ++i) {
        if (SameFolderTarget(files.Text(i, colSymbolLink)).empty()) continue;
        const auto folder = settle(Place{false, i});
        filesToFolders[static_cast<std::size_t>(i)] = folder.value_or(false);
        any = any || folder.value_or(false);
    }
    for (int i = 0; i < folders.Count; ++i) {
        if (SameFolderTarget(folders.Text(i, colSymbolLink)).empty()) continue;
        const auto folder = settle(Place{true, i});
        foldersToFiles[static_cast<std::size_t>(i)] = !folder.value_or(true);
        any = any || !folder.value_or(true);
    }
    if (!any) return;
    places.clear(); // its keys point into the lists about to be rebuilt
    TVeskFileInfoList newFolders;
    TVeskFileInfoList newFiles;
    MoveEntries(files, newFolders, filesToFolders);
    MoveEntries(folders, newFiles, foldersToFiles);
    Append(folders, newFolders);
    Append(files, newFiles);
}

void TakeFoldersAsFiles(TVeskFileInfoList& files, TVeskFileInfoList& folders,
                        const std::function<bool(int index)>& isFile) {
    std::vector<bool> moving(static_cast<std::size_t>(folders.Count));
    bool any = false;
    for (int i = 0; i < folders.Count; ++i) {
        moving[static_cast<std::size_t>(i)] = isFile(i);
        any = any || moving[static_cast<std::size_t>(i)];
    }
    if (!any) return;
    TVeskFileInfoList moved;
    MoveEntries(folders, moved, moving);
    Append(files, moved);
}

} // namespace corvane
