#pragma once
// The frame monitor's socket: streams the live exchanges of one line to orvex-monitor. An
// abstract Unix socket beside the link endpoint (its name + ":MONITOR"), with its trust rule:
// a peer whose uid (SO_PEERCRED) is neither the service's nor root's is closed unanswered.
//
// Protocol: the client sends "LINE <name>\n" within a second; the service answers "OK <name>\n"
// and then every new exchange of that line in the save format (FrameSaveLine), "# lost N\n"
// where a slow client missed some; an unknown line gets "ERR unknown line <name>\n".
//
// Threads: served on a thread of its own, so neither the main thread nor a poll thread ever
// waits for a client; it only reads the rings, which never block their writers.

#include "FrameRing.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace orvex {

// LinkEndpointName(uid) + ":MONITOR" (so ORVEX_LINK_ENDPOINT moves both).
std::string MonitorEndpointName(uid_t uid);

class MonitorEndpoint {
public:
    using RingLookup = std::function<const FrameRing*(const std::string& line)>;
    static constexpr int kMaxClients = 8;
    static constexpr int kRequestWaitMs = 1000;
    static constexpr int kTickMs = 50;
    // A client further behind than this loses exchanges (counted in "# lost N").
    static constexpr size_t kMaxPendingBytes = 1 << 20;

    MonitorEndpoint(RingLookup lookup, std::string name);
    ~MonitorEndpoint();
    MonitorEndpoint(const MonitorEndpoint&) = delete;
    MonitorEndpoint& operator=(const MonitorEndpoint&) = delete;

    // Binds, listens and starts serving. False with LastError() when the name is taken or no
    // socket could be made; call again later to retry. True when already serving.
    bool Start();
    // Ends the serving thread and closes every connection.
    void Stop();

    const std::string& Name() const { return name_; }
    std::string LastError() const;
    // Peers closed unanswered because of their uid; clients that got a line's stream.
    uint64_t RefusedCount() const { return refused_.load(); }
    uint64_t ServedCount() const { return served_.load(); }

private:
    struct Client;
    void Run();
    void Accept();
    // False when the client is done with (closed).
    bool ReadRequest(Client& client);
    bool Stream(Client& client);

    RingLookup lookup_;
    const std::string name_;
    int listenFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex errorMutex_;
    std::string lastError_;
    std::atomic<uint64_t> refused_{0};
    std::atomic<uint64_t> served_{0};
    std::vector<Client> clients_; // serving thread only
};

} // namespace orvex
