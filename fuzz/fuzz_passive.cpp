// Arbitrary bytes as a passive reply: no crash or overread; a reply that parses names a
// dotted address of four numbers up to 255, and the address and port it gives parse
// back to themselves; one that does not leaves the outputs untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/ftp/FtpText.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    std::string address = "untouched";
    std::uint16_t port = 7;
    if (!corvane::ParsePassiveReply(reply, address, port)) {
        Require(address == "untouched" && port == 7);
        return 0;
    }
    std::string fields = address;
    int dots = 0;
    for (char& c : fields) {
        if (c == '.') {
            c = ',';
            ++dots;
        } else {
            Require(c >= '0' && c <= '9');
        }
    }
    Require(dots == 3 && address.size() >= 7 && address.size() <= 15);
    const std::string again = "227 Entering Passive Mode (" + fields + "," + std::to_string(port / 256) +
                              "," + std::to_string(port % 256) + ")";
    std::string address2;
    std::uint16_t port2 = 0;
    Require(corvane::ParsePassiveReply(again, address2, port2));
    Require(address2 == address && port2 == port);
    return 0;
}
