#pragma once
// Stands in for systemd's end of NOTIFY_SOCKET.

#include "LinkClient.h"

#include <cstddef>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvex::test {

// A service manager's notification socket: a datagram socket bound to a path or an abstract
// ("@") name, as NOTIFY_SOCKET gives it.
class NotifyReceiver {
public:
    explicit NotifyReceiver(const std::string& name) : name_(name)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        socklen_t length = 0;
        if (name.front() == '@') {
            length = LinkEndpointAddress(name.substr(1), addr);
        } else {
            std::memcpy(addr.sun_path, name.data(), name.size());
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
        }
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), length) == 0;
    }
    NotifyReceiver(const NotifyReceiver&) = delete;
    NotifyReceiver& operator=(const NotifyReceiver&) = delete;
    ~NotifyReceiver()
    {
        ::close(fd_);
        if (name_.front() == '/')
            ::unlink(name_.c_str());
    }
    bool Bound() const { return bound_; }

    // The next datagram within waitMs; empty when none came.
    std::string Next(int waitMs)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return {};
        char buffer[256];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    std::string name_;
    int fd_ = -1;
    bool bound_ = false;
};

} // namespace orvex::test
