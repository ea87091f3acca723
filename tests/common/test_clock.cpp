#include "Clock.h"
#include "FakeClock.h"
#include "RecordingNotifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

using namespace orvex;

// The local date and time of t as a day count from 30 December 1899, with the time as fraction.
double LocalDayCount(time_t t)
{
    tm local{};
    localtime_r(&t, &local);
    using namespace std::chrono;
    const sys_days date = year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday;
    const auto days = (date - sys_days{year{1899} / December / 30}).count();
    return static_cast<double>(days) + (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
}

TEST(Clock, SystemNowIsLocalDayCount)
{
    // The precise clock: time() reads a coarse one that may still show the second before.
    const auto wholeSeconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    const time_t before = wholeSeconds();
    const double now = DefaultClock().Now();
    const time_t after = wholeSeconds();
    // Between the whole seconds read around it, whatever the date and hour.
    EXPECT_GE(now, LocalDayCount(before));
    EXPECT_LT(now, LocalDayCount(after) + 1.0 / 86400);
}

TEST(Clock, TickCountsMillisecondsMonotonically)
{
    const auto steadyBefore = std::chrono::steady_clock::now();
    const int64_t a = DefaultClock().TickMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int64_t b = DefaultClock().TickMs();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - steadyBefore);
    // At least the sleep, at most the time that really passed (a millisecond for rounding).
    EXPECT_GE(b - a, 49);
    EXPECT_LE(b - a, elapsed.count() + 1);
}

TEST(Clock, FakeClockStepsWallClockWithoutTick)
{
    test::FakeClock clock(45000.0, 0);
    clock.AdvanceMs(86'400'000 / 2);
    EXPECT_DOUBLE_EQ(clock.Now(), 45000.5);
    EXPECT_EQ(clock.TickMs(), 43'200'000);
    clock.StepWallClock(1.0 / 24);
    EXPECT_EQ(clock.TickMs(), 43'200'000);
}

TEST(UserNotifier, RecordingNotifierInstallsItself)
{
    {
        test::RecordingNotifier rec;
        Notifier().ShowMessage("Текст", "Ошибка", MessageKind::Error);
        Notifier().Beep();
        ASSERT_EQ(rec.Messages().size(), 1u);
        EXPECT_EQ(rec.Messages()[0].caption, "Ошибка");
        EXPECT_EQ(rec.Beeps(), 1);
    }
    Notifier().Beep(); // the silent one again: no crash, nothing recorded
}
