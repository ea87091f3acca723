#include "SystemdNotify.h"

#include "LinkClient.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvex {

namespace {

// The address of a path or "@abstract" name; 0 when it cannot be one.
socklen_t NotifyAddress(const std::string& name, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (name.size() < 2 || name.size() >= sizeof addr.sun_path)
        return 0;
    if (name.front() == '@')
        return LinkEndpointAddress(name.substr(1), addr);
    if (name.front() != '/')
        return 0;
    std::memcpy(addr.sun_path, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
}

} // namespace

SystemdNotify SystemdNotify::TakeFromEnvironment()
{
    const char* name = std::getenv("NOTIFY_SOCKET");
    SystemdNotify notify(name ? std::string(name) : std::string());
    for (const char* variable : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
        ::unsetenv(variable);
    return notify;
}

bool SystemdNotify::Notify(const std::string& state) const
{
    sockaddr_un addr{};
    const socklen_t length = NotifyAddress(socketName_, addr);
    if (length == 0)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Never wait on a service manager that does not read: a lost beat only brings the restart nearer.
    const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&addr), length);
    ::close(fd);
    return sent == static_cast<ssize_t>(state.size());
}

} // namespace orvex
