#include "Clock.h"

#include <ctime>

namespace orvex {

namespace {
constexpr double kSecondsPerDay = 86400.0;
constexpr double kUnixEpochAsDayCount = 25569.0; // 1970-01-01 in days since 1899-12-30
} // namespace

TDateTime SystemClock::Now() const
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // Shift by the local offset so the day count reads as local wall time.
    const double localSeconds = static_cast<double>(ts.tv_sec + local.tm_gmtoff) + ts.tv_nsec / 1e9;
    return kUnixEpochAsDayCount + localSeconds / kSecondsPerDay;
}

int64_t SystemClock::TickMs() const
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t SystemClock::TickUs() const
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

Clock& DefaultClock()
{
    static SystemClock clock;
    return clock;
}

} // namespace orvex
