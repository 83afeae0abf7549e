// Every server kind's parser and the MLSD reader over the input cut into lines: no
// crash, no hang, and an accepted line always has a name and a date that the lists keep.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "listing/ListParse.h"
#include "listing/ListText.h"

namespace {

void Check(const corvane::ParsedLine& entry) {
    if (entry.accepted && (entry.Name.empty() || entry.DateTime.empty() || entry.DateTime.front() == '/'))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        corvane::SetStartupValuesForTesting("2024", "/nonexistent");
        return true;
    }();
    (void)ready;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t type = 0; type < corvane::kServerTypeNames.size(); ++type) {
        corvane::TListParser parser;
        std::string_view rest = input;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            Check(parser.ParseListLine(static_cast<corvane::TVeskServerType>(type), line));
            if (type == 0) Check(corvane::ParseMlsdLine(line));
        }
    }
    return 0;
}
