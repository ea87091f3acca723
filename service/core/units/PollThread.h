#pragma once
// The frame of a unit's poll thread, the same for every controller: the thread itself (stack,
// start, the bounded wait of a stop, the join), its priority, its waits and the pace of its
// cycles. The unit gives the body and its values (period, pauses, stop wait).
//
// Threads: the main thread starts, waits for and joins; the poll thread runs the body and calls
// the waits and Pace. Elapsed time is read from the injected clock; a wait itself sleeps for
// real unless a test hands in its own waiter.

#include "Clock.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace orvex {

// What differs between the units' poll threads, in milliseconds.
struct PollTiming {
    int64_t periodMs;         // from one cycle's start to the next
    int64_t minPauseMs;       // least pause after a cycle that fits its period
    int64_t longCyclePauseMs; // pause after a cycle that took the whole period or more
    int64_t stopWaitMs;       // how long a stop waits for the thread's end
    int64_t stopPollMs;       // how often that wait looks
};

class PollThread {
public:
    static constexpr int64_t kPauseSliceMs = 200;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr size_t kStackBytes = 1024 * 1024; // sanitizers need far more stack
#else
    static constexpr size_t kStackBytes = 64 * 1024;
#endif

    // Waits time; with stop, in slices that end early once *stop is set.
    using Waiter = std::function<void(std::chrono::microseconds time, const std::atomic<bool>* stop)>;

    PollThread(const Clock& clock, const PollTiming& timing);
    // Joins every thread: the owner destroys its frame (or calls Join) before anything the
    // body uses.
    ~PollThread();
    PollThread(const PollThread&) = delete;
    PollThread& operator=(const PollThread&) = delete;

    const PollTiming& Timing() const
    {
        return timing_;
    }
    // Tests replace the real sleep (before Start).
    void SetWaiter(Waiter waiter);

    // Joins the threads that have ended, then starts one that runs body. False when no thread
    // could be created.
    bool Start(std::function<void()> body);
    // Whether a body started here has not returned yet.
    bool Alive() const
    {
        return alive_.load() > 0;
    }
    // Waits until every thread has ended: sleeps stopPollMs, then looks, for at most
    // stopWaitMs. True when they have (and are joined).
    bool WaitForEnd();
    // Joins every thread, however long they take.
    void Join();

    // Tick of a cycle's start, for Pace.
    int64_t CycleStart() const
    {
        return clock_.TickUs();
    }
    // Pause after the cycle that began at cycleStart, to the end of its period (ending early
    // once stop is set).
    void Pace(int64_t cycleStart, const std::atomic<bool>& stop) const;
    // Pause after work that took elapsed: to the period's end, at least minPauseMs, and
    // longCyclePauseMs once the period is spent.
    std::chrono::microseconds PauseLength(std::chrono::microseconds elapsed) const;
    // A wait that no stop ends.
    void Wait(std::chrono::milliseconds time) const
    {
        waiter_(time, nullptr);
    }

    // Lowest nice value this process may give the calling thread; a refusal leaves it as it is.
    static void RaiseThreadPriority();

private:
    struct Job;
    static void* ThreadMain(void* job);
    // Joins the threads that have ended. True when none is left.
    bool ReapFinished();

    const Clock& clock_;
    const PollTiming timing_;
    Waiter waiter_;
    std::atomic<int> alive_{0};
    std::mutex threadsMutex_;
    std::vector<pthread_t> threads_;
};

} // namespace orvex
