#pragma once
// Lines of a Unix listing as the scripted server sends them.
#include <cstddef>
#include <string>

namespace corvane::test {

inline std::string Dir(const std::string& name) {
    return "drwxr-xr-x 2 u g 0 Jan 01 2003 " + name + "\r\n";
}
inline std::string File(const std::string& name, std::size_t size) {
    return "-rw-r--r-- 1 u g " + std::to_string(size) + " Jan 01 2003 " + name + "\r\n";
}
inline std::string Link(const std::string& name, const std::string& target) {
    return "lrwxrwxrwx 1 u g 9 Jan 01 2003 " + name + " -> " + target + "\r\n";
}

} // namespace corvane::test
