#include "LinkClient.h"

#include "ProcessList.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace orvex {

namespace {

using SteadyClock = std::chrono::steady_clock;

class Socket {
public:
    Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// False when nobody listens (ECONNREFUSED) and also when the listener's backlog is full: a
// non-blocking connect then fails with EAGAIN, and without a connection there are no
// credentials to tell the service from someone squatting its name.
bool ConnectTo(const Socket& socket, const std::string& name)
{
    if (socket.fd() < 0)
        return false;
    sockaddr_un addr{};
    const socklen_t length = LinkEndpointAddress(name, addr);
    return ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&addr), length) == 0;
}

// Someone else may have bound our name first. The listener's credentials are those of the
// process that called listen(); its program file must be the service's.
bool PeerIsTrusted(const Socket& socket, const std::string& trustedProgram)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return false;
    if (cred.uid != ::getuid() && cred.uid != 0)
        return false;
    return !trustedProgram.empty() && ProgramFileOf(cred.pid) == trustedProgram;
}

int RemainingMs(SteadyClock::time_point deadline)
{
    // Rounded up, so a wait never ends before the limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool SendAll(const Socket& socket, const unsigned char* data, size_t size, SteadyClock::time_point deadline)
{
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(socket.fd(), data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd p{socket.fd(), POLLOUT, 0};
        if (::poll(&p, 1, RemainingMs(deadline)) <= 0)
            return false;
    }
    return true;
}

bool ReceiveAll(const Socket& socket, unsigned char* data, size_t size, SteadyClock::time_point deadline)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(socket.fd(), data + got, size - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return false; // dropped by the endpoint
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return false;
        pollfd p{socket.fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
    }
    return true;
}

void PutInt(int32_t value, unsigned char* out)
{
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

} // namespace

socklen_t LinkEndpointAddress(const std::string& name, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const size_t length = std::min(name.size(), sizeof addr.sun_path - 1);
    // Leading NUL: the abstract namespace. The length must be exact, without padding.
    std::memcpy(addr.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

std::string LinkEndpointName(uid_t uid)
{
    // Tests give the service and the control program they start an endpoint of their own, so
    // that they never meet the user's running service.
    if (const char* own = std::getenv("ORVEX_LINK_ENDPOINT"); own != nullptr && *own != '\0')
        return own;
    return "ORVEX_DRIVER:ORVEX_SERVICE:" + std::to_string(uid);
}

void EncodeLinkRequest(int32_t message, int32_t code, int32_t lParam, unsigned char (&out)[kLinkRequestSize])
{
    PutInt(message, out);
    PutInt(code, out + 4);
    PutInt(lParam, out + 8);
}

int32_t DecodeLinkInt(const unsigned char* bytes)
{
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return static_cast<int32_t>(bits);
}

LinkClient::LinkClient(std::string endpointName, std::string trustedProgram)
    : name_(std::move(endpointName)),
      trustedProgram_(std::move(trustedProgram))
{
}

bool LinkClient::FindLinkEndpoint() const
{
    Socket socket;
    return ConnectTo(socket, name_) && PeerIsTrusted(socket, trustedProgram_);
}

LinkAnswer LinkClient::AskLinkCounter(int32_t code, int timeoutMs) const
{
    return AskLink(WM_LINK_QUERY, code, timeoutMs);
}

LinkAnswer LinkClient::AskLink(int32_t message, int32_t code, int timeoutMs) const
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    Socket socket;
    if (!ConnectTo(socket, name_) || !PeerIsTrusted(socket, trustedProgram_))
        return {LinkResult::NotFound, 0};

    unsigned char request[kLinkRequestSize];
    EncodeLinkRequest(message, code, 0, request);
    unsigned char answer[kLinkAnswerSize];
    // Each question has its own connection, so a late answer dies with it when we give up.
    if (!SendAll(socket, request, sizeof request, deadline) || !ReceiveAll(socket, answer, sizeof answer, deadline))
        return {LinkResult::NoAnswer, 0};
    return {LinkResult::Answered, DecodeLinkInt(answer)};
}

} // namespace orvex
