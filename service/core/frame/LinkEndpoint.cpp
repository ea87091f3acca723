/*
 * Answers the link window's query protocol over a non-blocking listening socket. CreateLinkWindow
 * binds and listens, retrying quietly after a first reported failure. ServePending accepts up to
 * 16 waiting peers per call. For each peer, ServeConnection checks its uid, reads one fixed-size
 * request, asks the QueryHandler and sends the answer before the connection is closed. LinkQuery
 * is the code-to-counter mapping a handler can use, and the answered and refused counts are
 * atomics so other threads may read them while the main thread serves.
 */
#include "LinkEndpoint.h"

#include "EndpointHolder.h"
#include "Eventlog.h"
#include "LinkClient.h"
#include "UnitController.h"
#include "UserNotifier.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex {

namespace {

// Total budget for the whole request, shared across partial reads rather than granted to each
// recv.
constexpr int kRequestWaitMs = 100;
// Bounds the work of one call so a flood of peers cannot hold the main thread; the rest are
// served on the next readiness notification.
constexpr int kMaxConnectionsPerCall = 16;
constexpr int32_t kUnknownCodeAnswer = 2009;
constexpr int32_t kFirstUnitCode = 110;
constexpr int32_t kCodeStep = 10;
constexpr int32_t kProcessedCommandsCode = 170;

using SteadyClock = std::chrono::steady_clock;

// Collects exactly kLinkRequestSize bytes on a non-blocking socket. A recv of 0 (the peer closed
// early) or a hard error fails, while EAGAIN waits in poll only for the time left, so a peer that
// trickles bytes is still cut off 100 ms after the call began.
bool ReadRequest(int fd, unsigned char (&request)[kLinkRequestSize])
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kRequestWaitMs);
    size_t got = 0;
    while (got < sizeof request) {
        const ssize_t n = ::recv(fd, request + got, sizeof request - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // A poll timeout means nothing arrived in time; any other poll result loops back to recv.
        if (::poll(&p, 1, static_cast<int>(left)) == 0)
            return false;
    }
    return true;
}

} // namespace

bool PeerAllowed(int fd)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return false;
    // Root is accepted besides the service's own uid.
    return cred.uid == ::getuid() || cred.uid == 0;
}

int32_t LinkQuery(int32_t code, const std::array<const UnitController*, 6>& units, int32_t processedCommandCount)
{
    if (code == kProcessedCommandsCode)
        return processedCommandCount;
    // Unit codes are 110, 120 ... 160: 130 gives index (130-110)/10 = 2, while 115 fails the step
    // test; 170 was answered above, so the upper bound leaves it out.
    if (code < kFirstUnitCode || code >= kProcessedCommandsCode || (code - kFirstUnitCode) % kCodeStep != 0)
        return kUnknownCodeAnswer;
    const UnitController* unit = units[static_cast<size_t>((code - kFirstUnitCode) / kCodeStep)];
    // An empty slot answers 0, not the unknown-code answer.
    return unit ? unit->CycleCounter.load(std::memory_order_relaxed) : 0;
}

LinkEndpoint::LinkEndpoint(QueryHandler linkQuery) : LinkEndpoint(std::move(linkQuery), EventFIFO()) {}

LinkEndpoint::LinkEndpoint(QueryHandler linkQuery, TEventFIFO& events)
    : LinkEndpoint(std::move(linkQuery), LinkEndpointName(::getuid()), events)
{
}

LinkEndpoint::LinkEndpoint(QueryHandler linkQuery, std::string endpointName)
    : LinkEndpoint(std::move(linkQuery), std::move(endpointName), EventFIFO())
{
}

LinkEndpoint::LinkEndpoint(QueryHandler linkQuery, std::string endpointName, TEventFIFO& events)
    : linkQuery_(std::move(linkQuery)),
      name_(std::move(endpointName)),
      events_(events)
{
}

LinkEndpoint::~LinkEndpoint()
{
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

bool LinkEndpoint::CreateLinkWindow()
{
    if (listenFd_ >= 0)
        return true;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    const socklen_t addrLength = LinkEndpointAddress(name_, addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), addrLength) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        // errno is saved first because close and strerror may overwrite it.
        const int error = errno;
        lastError_ = std::string("link endpoint ") + name_ + ": " + std::strerror(error);
        if (fd >= 0)
            ::close(fd);
        ReportFailure(error);
        return false;
    }
    listenFd_ = fd;
    // The "created" event follows only a reported failure; clearing the flag lets the next failure
    // be reported again.
    if (failureReported_)
        PutEventTo(events_, ("Окно связи создано: " + name_).c_str(), EK_SYSTEM);
    failureReported_ = false;
    return true;
}

void LinkEndpoint::ReportFailure(int error)
{
    // Only the first failure of a run of failed attempts is reported.
    if (failureReported_)
        return;
    failureReported_ = true;
    // Any local user may bind the name first; the operator needs to know who.
    const std::string reason = error == EADDRINUSE
                                   ? "имя " + name_ + " занято: " + DescribeEndpointHolder(FindEndpointHolder(name_))
                                   : lastError_;
    PutEventTo(events_, ("Окно связи не создано, " + reason).c_str(), EK_SYSTEM);
    Notifier().ShowMessage("Can't create window", "Error", MessageKind::Error);
}

void LinkEndpoint::ServePending()
{
    if (listenFd_ < 0)
        return;
    // EINTR and ECONNABORTED retry but still use one of the 16 turns; EAGAIN means the backlog is
    // empty and is not recorded as an error.
    for (int i = 0; i < kMaxConnectionsPerCall; ++i) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN)
                lastError_ = std::string("accept: ") + std::strerror(errno);
            return;
        }
        // Each connection carries one request and is closed after its answer.
        ServeConnection(fd);
        ::close(fd);
    }
}

void LinkEndpoint::ServeConnection(int fd)
{
    unsigned char request[kLinkRequestSize];
    // The uid is checked before anything is read, so a foreign peer's bytes are never read; both
    // failures count as refused.
    if (!PeerAllowed(fd) || !ReadRequest(fd, request)) {
        ++refused_;
        return;
    }
    const int32_t message = DecodeLinkInt(request);
    const int32_t code = DecodeLinkInt(request + 4);
    int32_t answer = 0;
    // Any other message is answered with 0.
    if (message == WM_LINK_QUERY) {
        try {
            // Without a handler every code gets the unknown-code answer.
            answer = linkQuery_ ? linkQuery_(code) : kUnknownCodeAnswer;
        } catch (const std::exception& error) {
            // Unanswered: the control program sees "no answer" rather than a made-up count.
            lastError_ = std::string("LinkQuery: ") + error.what();
            ++refused_;
            return;
        }
    }
    unsigned char bytes[kLinkAnswerSize];
    // The answer goes out least significant byte first: 258 becomes 0x02, 0x01, then zero bytes.
    const auto bits = static_cast<uint32_t>(answer);
    for (int i = 0; i < kLinkAnswerSize; ++i)
        bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    // The answer fits the socket buffer; a peer that has gone away just loses it.
    if (::send(fd, bytes, sizeof bytes, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof bytes))
        ++answered_;
}

} // namespace orvex
