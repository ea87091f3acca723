#pragma once
// Waiting for readiness: polls a condition until it holds or the deadline passes. The caller
// fails with a message of its own when it returns false.

#include <chrono>
#include <functional>
#include <thread>

namespace orvex::test {

// Polls condition every `every` until it holds or timeout passes; returns the last result.
// The default deadline is far above what an idle machine needs: it only matters on failure.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60),
                    std::chrono::milliseconds every = std::chrono::milliseconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(every);
    }
    return true;
}

} // namespace orvex::test
