#pragma once
// Server kinds: chosen by login detection or set by the user; the listing parser
// picks its layout by them. Ordinals are fixed (they are stored in settings).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

enum class TVeskServerType : std::uint8_t {
    ftpstAutoDetect,
    ftpstDefault,
    ftpstUNIX,
    ftpstULTRIX,
    ftpstClix,
    ftpstChameleon,
    ftpstNCSA,
    ftpstQVT,
    ftpstBSD,
    ftpstSunOS,
    ftpstVmsMultinet,
    ftpstVmsUcx,
    ftpstMVS,
    ftpstVM,
    ftpstVMVPS,
    ftpstMSFTP,
    ftpstNetTerm,
    ftpstServU,
    ftpstWFTPD,
    ftpWarFTPD,
    ftpstNetware,
    ftpstNetPresenz,
};

inline constexpr std::array<std::string_view, 22> kServerTypeNames = {
    "ftpstAutoDetect",  "ftpstDefault",    "ftpstUNIX",  "ftpstULTRIX", "ftpstClix",
    "ftpstChameleon",   "ftpstNCSA",       "ftpstQVT",   "ftpstBSD",    "ftpstSunOS",
    "ftpstVmsMultinet", "ftpstVmsUcx",     "ftpstMVS",   "ftpstVM",     "ftpstVMVPS",
    "ftpstMSFTP",       "ftpstNetTerm",    "ftpstServU", "ftpstWFTPD",  "ftpWarFTPD",
    "ftpstNetware",     "ftpstNetPresenz",
};
static_assert(kServerTypeNames.size() == static_cast<std::size_t>(TVeskServerType::ftpstNetPresenz) + 1);

inline std::string_view ServerTypeName(TVeskServerType type) {
    return kServerTypeNames[static_cast<std::size_t>(type)];
}

inline std::optional<TVeskServerType> ServerTypeFromName(std::string_view name) {
    for (std::size_t i = 0; i < kServerTypeNames.size(); ++i)
        if (kServerTypeNames[i] == name) return static_cast<TVeskServerType>(i);
    return std::nullopt;
}

} // namespace corvane
