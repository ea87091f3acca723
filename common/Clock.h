#pragma once
// Time as the programs see it. Calendar rules use Now() (local time); elapsed-time rules use
// TickMs() (monotonic), so a clock step or a summer-time change never distorts a schedule.

#include <cstdint>

namespace orvex {

// Local date-time as a day count since 30 December 1899; the time of day is the fraction.
using TDateTime = double;

class Clock {
public:
    virtual ~Clock() = default;
    // Local "now" as a day count.
    virtual TDateTime Now() const = 0;
    // Milliseconds on a monotonic clock with an arbitrary origin.
    virtual int64_t TickMs() const = 0;
    // Microseconds on the same clock, for gaps shorter than a millisecond.
    virtual int64_t TickUs() const { return TickMs() * 1000; }
};

// The real clock: local time from the system, CLOCK_MONOTONIC for the tick.
class SystemClock final : public Clock {
public:
    TDateTime Now() const override;
    int64_t TickMs() const override;
    int64_t TickUs() const override;
};

// The process-wide system clock, for code that is not handed another one.
Clock& DefaultClock();

} // namespace orvex
