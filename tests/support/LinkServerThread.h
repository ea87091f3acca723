#pragma once
// Serves a LinkEndpoint on a thread of its own, as the service's main thread would.

#include "LinkEndpoint.h"

#include <atomic>
#include <poll.h>
#include <thread>

namespace orvex::test {

class LinkServerThread {
public:
    explicit LinkServerThread(LinkEndpoint& endpoint) : endpoint_(endpoint), thread_([this] { Run(); }) {}
    ~LinkServerThread()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void Run()
    {
        while (!stop_) {
            pollfd p{endpoint_.ListenFd(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                endpoint_.ServePending();
        }
    }

    LinkEndpoint& endpoint_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace orvex::test
