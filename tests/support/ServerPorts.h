#pragma once
// Ports for the real servers the tests start on loopback (FTP servers, sshd): a block
// handed out here stays out of every other test's hands, in this process and in the test
// processes running beside it, until it is released.
#include <sys/socket.h>

#include <cstdint>

namespace corvane::test {

// Whether the loopback address of the family (127.0.0.1 or ::1) takes this port.
bool CanBindLoopback(std::uint16_t port, int family = AF_INET);

// A block of blockSize free ports on 127.0.0.1, returned by its first port. Throws
// std::runtime_error when none is found.
std::uint16_t ReservePortBlock(int blockSize);
void ReleasePortBlock(std::uint16_t first);

} // namespace corvane::test
