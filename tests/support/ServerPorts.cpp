#include "support/ServerPorts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace corvane::test {
namespace fs = std::filesystem;

namespace {

// Ports handed to servers of this process that are still running: two servers started
// side by side must not share a passive range (its ports are bound only on demand).
std::mutex portsMutex;
std::map<int, int> reservedBlocks; // first port -> block size

// Test processes running in parallel claim their blocks as byte ranges of one lock file
// (byte n standing for port n): the kernel drops a process's claims when it ends, so a
// crashed test leaves none behind. Within a process the map above decides, as record
// locks never conflict with the process's own. The file stays open for the whole
// process, since closing any descriptor of it would drop every claim.
bool claimAcrossProcesses(int first, int blockSize, bool claim) {
    static const int fd = [] {
        const auto path = fs::temp_directory_path() / "corvane-ftp-ports.lock";
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }();
    if (fd < 0) {
        return true; // only this process's own blocks are kept apart then
    }
    struct flock range {};
    range.l_type = claim ? F_WRLCK : F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = first;
    range.l_len = blockSize;
    return ::fcntl(fd, F_SETLK, &range) == 0;
}

} // namespace

bool CanBindLoopback(std::uint16_t port, int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_storage storage{};
    socklen_t length = sizeof(sockaddr_in);
    if (family == AF_INET6) {
        auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
        addr->sin6_family = AF_INET6;
        addr->sin6_port = htons(port);
        addr->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    } else {
        auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
        addr->sin_family = AF_INET;
        addr->sin_port = htons(port);
        addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0;
    ::close(fd);
    return ok;
}

// A block of free ports (control port, then the passive range) outside the kernel's
// ephemeral range, so client sockets of parallel tests cannot take them between the
// check and the use.
std::uint16_t ReservePortBlock(int blockSize) {
    int ephemeralLow = 32768;
    int ephemeralHigh = 60999;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) {
        range >> ephemeralLow >> ephemeralHigh;
    }
    std::vector<std::pair<int, int>> areas; // first ports a block may start at
    if (ephemeralLow - blockSize > 10000) {
        areas.emplace_back(10000, ephemeralLow - blockSize);
    }
    if (ephemeralHigh + 1 <= 65535 - blockSize) {
        areas.emplace_back(ephemeralHigh + 1, 65535 - blockSize);
    }
    if (areas.empty()) {
        areas.emplace_back(1024, 65535 - blockSize);
    }
    std::random_device seed;
    std::mt19937 random(seed());
    std::lock_guard lock(portsMutex);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto& area = areas[random() % areas.size()];
        const int first = std::uniform_int_distribution<int>(area.first, area.second)(random);
        bool free = true;
        for (const auto& [start, size] : reservedBlocks) {
            free = free && (first + blockSize <= start || start + size <= first);
        }
        const bool claimed = free && claimAcrossProcesses(first, blockSize, true);
        free = claimed;
        for (int p = first; free && p < first + blockSize; ++p) {
            free = CanBindLoopback(static_cast<std::uint16_t>(p));
        }
        if (free) {
            reservedBlocks.emplace(first, blockSize);
            return static_cast<std::uint16_t>(first);
        }
        if (claimed) {
            claimAcrossProcesses(first, blockSize, false);
        }
    }
    throw std::runtime_error("no free block of ports on 127.0.0.1");
}

void ReleasePortBlock(std::uint16_t first) {
    std::lock_guard lock(portsMutex);
    if (const auto found = reservedBlocks.find(first); found != reservedBlocks.end()) {
        claimAcrossProcesses(first, found->second, false);
        reservedBlocks.erase(found);
    }
}

} // namespace corvane::test
