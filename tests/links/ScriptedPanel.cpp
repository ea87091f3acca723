/*
 * Runs a reader thread on the pty master that polls every 10 ms and gathers bytes into a line up
 * to each CR. It records that line under the mutex and writes the responder's answer before it
 * reads on. The responder runs on that thread, so a slow one delays further reading. The
 * destructor sets stop_ and joins; each wait inside Answer checks stop_, so a trickled answer ends
 * at its next wait.
 */
#include "ScriptedPanel.h"

#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace orvex::test {

namespace {
constexpr int kPollMs = 10;
}

ScriptedPanel::ScriptedPanel(int masterFd, Responder responder)
    : master_(masterFd),
      responder_(std::move(responder)),
      thread_([this] { Run(); })
{
}

ScriptedPanel::~ScriptedPanel()
{
    stop_ = true;
    thread_.join();
}

std::vector<std::string> ScriptedPanel::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

// Checks the recorded count every 2 ms and copies the whole list on each check.
bool ScriptedPanel::WaitForRequests(std::size_t count, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Requests().size() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool ScriptedPanel::WaitIdle(int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // answering_ is set before the request is recorded. So once WaitForRequests has seen a
        // request, idle means its answer has been fully written or abandoned.
        if (!answering_)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void ScriptedPanel::Run()
{
    std::string line;
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0 || !(p.revents & POLLIN))
            continue;
        char chunk[256];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0)
            continue;
        for (ssize_t i = 0; i < n; ++i) {
            line += chunk[i];
            if (chunk[i] != '\r')
                continue;
            answering_ = true;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(line);
            }
            Answer(responder_(line));
            answering_ = false;
            line.clear();
        }
    }
}

void ScriptedPanel::Answer(const PanelAnswer& answer)
{
    // An empty answer means silence: there is no turnaround wait and no write.
    if (answer.bytes.empty() || !SleepUnlessStopped(kTurnaroundMs))
        return;
    // With chunkSize 0 the whole answer goes out in one write. For example, 10 bytes with
    // chunkSize 4 go out as 4, 4 and 2, with chunkGapMs before the second and third.
    const std::size_t step = answer.chunkSize > 0 ? static_cast<std::size_t>(answer.chunkSize) : answer.bytes.size();
    for (std::size_t at = 0; at < answer.bytes.size(); at += step) {
        if (at > 0 && !SleepUnlessStopped(answer.chunkGapMs))
            return;
        const std::string part = answer.bytes.substr(at, step);
        if (::write(master_, part.data(), part.size()) != static_cast<ssize_t>(part.size()))
            return;
    }
}

bool ScriptedPanel::SleepUnlessStopped(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (stop_)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Checked once more so that a stop landing during the last 1 ms sleep is still reported.
    return !stop_;
}

} // namespace orvex::test
