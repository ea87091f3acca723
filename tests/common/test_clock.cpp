#include "Clock.h"
#include "FakeClock.h"
#include "RecordingNotifier.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace orvex;

TEST(Clock, SystemNowIsLocalDayCount)
{
    const time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    const double now = DefaultClock().Now();
    const double secondsOfDay = (now - static_cast<long>(now)) * 86400.0;
    const int expected = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    EXPECT_NEAR(secondsOfDay, expected, 2.0);
    // 2020-01-01 is day 43831; any run of these tests is later.
    EXPECT_GT(now, 43831.0);
}

TEST(Clock, TickIsMonotonic)
{
    const auto a = DefaultClock().TickMs();
    const auto b = DefaultClock().TickMs();
    EXPECT_LE(a, b);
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
