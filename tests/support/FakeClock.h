#pragma once
// A clock the test moves by hand. Safe to read from other threads.

#include "Clock.h"

#include <atomic>

namespace orvex::test {

class FakeClock final : public Clock {
public:
    explicit FakeClock(TDateTime now = 45000.5, int64_t tickMs = 1'000'000) : now_(now), tick_(tickMs) {}

    TDateTime Now() const override { return now_.load(); }
    int64_t TickMs() const override { return tick_.load(); }

    void SetNow(TDateTime now) { now_.store(now); }
    // Moves both the wall clock and the tick forward.
    void AdvanceMs(int64_t ms)
    {
        tick_ += ms;
        now_.store(now_.load() + static_cast<double>(ms) / 86'400'000.0);
    }
    // Moves only the wall clock (a clock step or a summer-time change).
    void StepWallClock(double days) { now_.store(now_.load() + days); }

private:
    std::atomic<TDateTime> now_;
    std::atomic<int64_t> tick_;
};

} // namespace orvex::test
