#pragma once
// A byte-exact scripted panel on the master side of a pty: it collects each request line up to
// its CR, records it, and answers what the responder returns for it, at once or trickled.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvex::test {

struct PanelAnswer {
    std::string bytes;  // written as they stand; empty: stay silent
    int chunkSize = 0;  // 0: all at once; otherwise this many bytes ...
    int chunkGapMs = 0; // ... every chunkGapMs
};

class ScriptedPanel {
public:
    using Responder = std::function<PanelAnswer(const std::string& request)>;

    // A panel answers after this turnaround, as a real one does.
    static constexpr int kTurnaroundMs = 20;

    ScriptedPanel(int masterFd, Responder responder);
    ~ScriptedPanel();
    ScriptedPanel(const ScriptedPanel&) = delete;
    ScriptedPanel& operator=(const ScriptedPanel&) = delete;

    // Requests received so far, each with its CR.
    std::vector<std::string> Requests() const;
    // Waits (bounded) until at least count requests have arrived.
    bool WaitForRequests(std::size_t count, int timeoutMs = 3000) const;
    // Waits (bounded) until the panel has finished writing its last answer.
    bool WaitIdle(int timeoutMs = 3000) const;

private:
    void Run();
    void Answer(const PanelAnswer& answer);
    bool SleepUnlessStopped(int ms);

    const int master_;
    Responder responder_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> answering_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace orvex::test
