/*
 * Streams one line's frame records to monitor clients from a thread of its own. Start binds the
 * listening socket and launches Run, which on every 50 ms tick polls the listener and all clients
 * and accepts new peers. Each client moves through two phases: ReadRequest until its LINE request
 * names a ring, then Stream, which copies new records into the client's output and sends what the
 * socket takes. Only that thread touches clients_, and Stop joins it before closing the sockets;
 * lastError_ is the only state shared under errorMutex_.
 */
#include "MonitorEndpoint.h"

#include "FrameText.h"
#include "LinkClient.h"
#include "LinkEndpoint.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace orvex {

namespace {

// Also the recv chunk size; an accumulated request longer than this closes the client.
constexpr size_t kMaxRequestBytes = 64;
// Caps the records one client takes from its ring per tick; the rest are read on later ticks.
constexpr size_t kRecordsPerTick = 256;
const std::string kRequestWord = "LINE ";

} // namespace

// Per-connection state; ring stays null until a valid request names a line, which is how Run tells
// the two phases apart.
struct MonitorEndpoint::Client {
    int fd = -1;
    std::string request;
    std::chrono::steady_clock::time_point deadline{};
    const FrameRing* ring = nullptr;
    // Sequence number of the last record taken, starting at the ring's LastSeq so a new client
    // sees only later exchanges.
    uint64_t cursor = 0;
    std::string out;
    // Records missed since the last "# lost" line: those ReadSince reports as gone plus those
    // dropped over kMaxPendingBytes.
    uint64_t lost = 0;
};

std::string MonitorEndpointName(uid_t uid)
{
    return LinkEndpointName(uid) + ":MONITOR";
}

MonitorEndpoint::MonitorEndpoint(RingLookup lookup, std::string name)
    : lookup_(std::move(lookup)),
      name_(std::move(name))
{
}

MonitorEndpoint::~MonitorEndpoint()
{
    Stop();
}

std::string MonitorEndpoint::LastError() const
{
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

bool MonitorEndpoint::Start()
{
    if (thread_.joinable())
        return true;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    const socklen_t length = LinkEndpointAddress(name_, addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        std::lock_guard lock(errorMutex_);
        lastError_ = "monitor endpoint " + name_ + ": " + std::strerror(error);
        return false;
    }
    listenFd_ = fd;
    // Reset so that a Start after Stop serves again.
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void MonitorEndpoint::Stop()
{
    if (!thread_.joinable())
        return;
    // The thread sees stop_ within one 50 ms poll timeout; sockets are closed only after the join,
    // so the thread never uses a closed descriptor.
    stop_ = true;
    thread_.join();
    for (Client& client : clients_)
        ::close(client.fd);
    clients_.clear();
    ::close(listenFd_);
    listenFd_ = -1;
}

void MonitorEndpoint::Run()
{
    while (!stop_) {
        std::vector<pollfd> fds;
        fds.push_back({listenFd_, POLLIN, 0});
        for (const Client& client : clients_)
            fds.push_back({client.fd,
                           static_cast<short>(client.ring ? (client.out.empty() ? POLLIN : POLLIN | POLLOUT) : POLLIN),
                           0});
        ::poll(fds.data(), fds.size(), kTickMs);
        if (fds[0].revents & POLLIN)
            Accept();
        std::vector<Client> kept;
        // Every client is handled on each tick whatever poll reported, so request deadlines expire
        // and new ring records are sent even without socket activity.
        for (size_t i = 0; i < clients_.size(); ++i) {
            Client& client = clients_[i];
            const bool alive = client.ring ? Stream(client) : ReadRequest(client);
            if (alive)
                kept.push_back(std::move(client));
            else
                ::close(client.fd);
        }
        clients_ = std::move(kept);
    }
}

void MonitorEndpoint::Accept()
{
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Once 8 clients are held, further peers are accepted and closed at once, counted as
        // refused like a foreign uid.
        if (!PeerAllowed(fd) || clients_.size() >= static_cast<size_t>(kMaxClients)) {
            ++refused_;
            ::close(fd);
            continue;
        }
        Client client;
        client.fd = fd;
        client.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestWaitMs);
        clients_.push_back(std::move(client));
    }
}

bool MonitorEndpoint::ReadRequest(Client& client)
{
    char buffer[kMaxRequestBytes];
    // Drains everything available; the size check after each append stops a peer that sends an
    // endless line.
    for (;;) {
        const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                return false;
            break;
        }
        client.request.append(buffer, static_cast<size_t>(n));
        if (client.request.size() > kMaxRequestBytes)
            return false;
    }
    const size_t end = client.request.find('\n');
    // A partial request keeps the client until its 1000 ms deadline.
    if (end == std::string::npos)
        return std::chrono::steady_clock::now() < client.deadline;
    const std::string request = client.request.substr(0, end);
    // "LINE PUO1\n" yields the line "PUO1"; a request not starting with "LINE " closes the client.
    if (request.rfind(kRequestWord, 0) != 0)
        return false;
    const std::string line = request.substr(kRequestWord.size());
    client.ring = lookup_ ? lookup_(line) : nullptr;
    if (!client.ring) {
        const std::string answer = "ERR unknown line " + line + "\n";
        ::send(client.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return false;
    }
    ++served_;
    client.cursor = client.ring->LastSeq();
    // The OK line is queued ahead of any record, and Stream runs at once so it goes out on this
    // tick.
    client.out = "OK " + line + "\n";
    return Stream(client);
}

bool MonitorEndpoint::Stream(Client& client)
{
    // A client that hung up reads as end of file.
    char scrap[kMaxRequestBytes];
    // Any bytes the client sends while streaming are discarded.
    const ssize_t n = ::recv(client.fd, scrap, sizeof scrap, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        return false;
    std::vector<FrameRecord> records;
    client.lost += client.ring->ReadSince(client.cursor, records, kRecordsPerTick);
    for (const FrameRecord& record : records) {
        // The cursor advances even over dropped records, so they are never read again.
        client.cursor = record.seq;
        if (client.out.size() > kMaxPendingBytes) {
            ++client.lost;
            continue;
        }
        // With 3 records overwritten in the ring, "# lost 3" precedes the next record actually
        // queued.
        if (client.lost > 0) {
            client.out += "# lost " + std::to_string(client.lost) + "\n";
            client.lost = 0;
        }
        client.out += FrameSaveLine(client.ring->Line(), record);
    }
    // A short send keeps the unsent tail; EAGAIN keeps the client for the next tick, and any other
    // error closes it.
    while (!client.out.empty()) {
        const ssize_t sent = ::send(client.fd, client.out.data(), client.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0)
            return errno == EAGAIN || errno == EINTR;
        client.out.erase(0, static_cast<size_t>(sent));
    }
    return true;
}

} // namespace orvex
