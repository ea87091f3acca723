#pragma once
// Whether anything at all listens under an abstract name, trusted or not: a test that needs the
// user's link endpoint name for its own service cannot run while someone holds it.

#include "LinkClient.h"

#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex::test {

inline bool EndpointNameTaken(const std::string& name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    const socklen_t length = LinkEndpointAddress(name, addr);
    const bool taken = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0 || errno == EAGAIN;
    ::close(fd);
    return taken;
}

} // namespace orvex::test
