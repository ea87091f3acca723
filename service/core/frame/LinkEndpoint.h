#pragma once
// The service side of the link window: an abstract Unix socket that answers one query code per
// connection with a 32-bit number. It is served on the main thread (the GUI watches ListenFd()
// and calls ServePending() when it is readable), so a blocked main thread answers nothing, which
// is what the control program watches for.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace orvex {

class TEventFIFO;
class UnitController;

// The answers of the link window: the cycle counter of unit 0..5 for codes 110..160 (0 where the
// controller does not exist), the executed statement count for 170, 2009 for any other code.
int32_t LinkQuery(int32_t code, const std::array<const UnitController*, 6>& units, int32_t processedCommandCount);

// The trust rule of the service's sockets: the peer's uid (SO_PEERCRED) is the service's or
// root's.
bool PeerAllowed(int fd);

class LinkEndpoint {
public:
    using QueryHandler = std::function<int32_t(int32_t code)>;

    // Serves the calling user's endpoint name; reports into events (the service's queue).
    explicit LinkEndpoint(QueryHandler linkQuery);
    LinkEndpoint(QueryHandler linkQuery, TEventFIFO& events);
    // Serves another abstract name (tests).
    LinkEndpoint(QueryHandler linkQuery, std::string endpointName);
    LinkEndpoint(QueryHandler linkQuery, std::string endpointName, TEventFIFO& events);
    ~LinkEndpoint();
    LinkEndpoint(const LinkEndpoint&) = delete;
    LinkEndpoint& operator=(const LinkEndpoint&) = delete;

    // Binds and listens; true once bound. On failure (the name taken, no socket) keeps the
    // reason in LastError() and returns false; the first failure also shows "Can't create
    // window" with caption "Error" and puts an error event with the reason, for a taken name
    // naming the holder's user and process. Called again (on the refresh tick) it tries anew
    // without reporting again, so the endpoint comes up once whoever held the name lets go;
    // that success is an event too.
    bool CreateLinkWindow();
    // The non-blocking listening socket, or -1 before a successful CreateLinkWindow().
    int ListenFd() const { return listenFd_; }
    // Accepts and answers the waiting requests. A peer of another user (not root) is closed
    // unanswered; a peer that has not sent its request within 100 ms is dropped.
    void ServePending();

    const std::string& LastError() const { return lastError_; }
    // Readable from any thread (the status file, tests).
    uint64_t AnsweredCount() const { return answered_.load(); }
    uint64_t RefusedCount() const { return refused_.load(); }

private:
    void ServeConnection(int fd);
    void ReportFailure(int error);

    QueryHandler linkQuery_;
    std::string name_;
    TEventFIFO& events_;
    int listenFd_ = -1;
    bool failureReported_ = false;
    std::string lastError_;
    std::atomic<uint64_t> answered_{0};
    std::atomic<uint64_t> refused_{0};
};

} // namespace orvex
