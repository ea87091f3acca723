#pragma once
// The watchdog's view of the service's link window; tests put a fake link in its place.

#include "LinkClient.h"

#include <cstdint>
#include <string>

namespace orvex {

class ServiceLink {
public:
    virtual ~ServiceLink() = default;
    // Whether the service's link window (endpoint) exists.
    virtual bool FindLinkWindow() = 0;
    // One query with the time limit: Answered with the value, NoAnswer when none came in time,
    // NotFound when the endpoint is gone or is not the service's.
    virtual LinkAnswer QueryLinkCounter(int32_t code) = 0;
};

// The real link over the service's endpoint. Every query has its own connection, so an answer
// that comes after the limit is dropped with it and never mistaken for a later query's.
class SocketServiceLink final : public ServiceLink {
public:
    static constexpr int kQueryLimitMs = 2000;

    // The calling user's endpoint, trusted only when servicePath listens under it.
    explicit SocketServiceLink(const std::string& servicePath);
    explicit SocketServiceLink(LinkClient client, int queryLimitMs = kQueryLimitMs)
        : client_(std::move(client)),
          limitMs_(queryLimitMs)
    {
    }

    bool FindLinkWindow() override { return client_.FindLinkEndpoint(); }
    LinkAnswer QueryLinkCounter(int32_t code) override { return client_.AskLinkCounter(code, limitMs_); }

private:
    LinkClient client_;
    int limitMs_ = kQueryLimitMs;
};

} // namespace orvex
