// The watchdog's check with a fake clock, process table and link.

#include "FakeClock.h"
#include "NotifyReceiver.h"
#include "ServiceWatchdog.h"
#include "SystemdNotify.h"
#include "TempFolder.h"
#include "WatchdogFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orvex {
namespace {

using test::FakeClock;
using test::FakeLink;
using test::FakeProcesses;
using test::ReadFileBytes;
using test::RecordingGuardLog;

// The service program path; the failed-start test requires the first start to use exactly this
// path.
constexpr const char* kPath = "/opt/orvex/ORVEX_Service";
constexpr const char* kNormal = "Выполняется нормально";
constexpr const char* kNoControl = "Нет контроля аппаратуры";
constexpr const char* kNoAnswers = "Нет ответов на запросы.";
// kRestart is the state text; kRestartLine is the separate guard log line written at a kill.
constexpr const char* kRestart = "Принудительный перезапуск.";
constexpr const char* kRestartLine = "Принудительный перезапуск службы приема.";

// Each test gets its own fakes and watchdog. The test's own fake clock is the only time source, so
// all quiet times below are exact.
class WatchdogTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeProcesses processes;
    FakeLink link;
    RecordingGuardLog log;
    ServiceWatchdog watchdog{kPath, clock, processes, link, log};

    // Advances both clocks by ms, then checks.
    void CheckAfter(int64_t ms)
    {
        clock.AdvanceMs(ms);
        watchdog.TimerServiceCheckTimer();
    }
    // Counts log lines equal to the given text as a whole.
    long Count(const std::string& line) const { return std::count(log.lines.begin(), log.lines.end(), line); }
};

TEST_F(WatchdogTest, StartsInTheUndeterminedState)
{
    EXPECT_EQ(watchdog.ServiceStateText(), "Неопределенное");
    EXPECT_EQ(watchdog.ServiceStateColour(), StateColour::Yellow);
    EXPECT_FALSE(watchdog.GridLaidOut());
}

// The first check sees the counters move from 0 to 7; the second decides after quietMs. Under 15 s
// is normal, from 15 s the state is yellow, and the kill comes only from 31 000 ms, because 30 999
// ms is still 30 whole seconds. Each case builds its own objects, so kills do not carry over
// between cases.
TEST_F(WatchdogTest, SecondsWithoutChangeDecideTheState)
{
    const struct {
        int64_t quietMs;
        const char* state;
        StateColour colour;
        int kills;
    } cases[] = {
        {0, kNormal, StateColour::Green, 0},
        {14'999, kNormal, StateColour::Green, 0},
        {15'000, kNoControl, StateColour::Yellow, 0},
        {30'999, kNoControl, StateColour::Yellow, 0}, // exactly 30 whole seconds
        {31'000, kRestart, StateColour::Red, 1},
        {35'000, kRestart, StateColour::Red, 1},
    };
    for (const auto& c : cases) {
        FakeClock localClock;
        FakeProcesses localProcesses;
        FakeLink localLink;
        RecordingGuardLog localLog;
        ServiceWatchdog dog(kPath, localClock, localProcesses, localLink, localLog);
        localLink.SetUnits(7);
        localLink.values[170] = 1;
        dog.check_service_state(); // 0 -> 7: a change
        localClock.AdvanceMs(c.quietMs);
        dog.check_service_state();
        SCOPED_TRACE(c.quietMs);
        EXPECT_EQ(dog.ServiceStateText(), c.state);
        EXPECT_EQ(dog.ServiceStateColour(), c.colour);
        // The fake's kill count and the count of restart log lines must agree.
        EXPECT_EQ(localProcesses.kills, c.kills);
        EXPECT_EQ(std::count(localLog.lines.begin(), localLog.lines.end(), kRestartLine), c.kills);
    }
}

// The first check at 0 s records 3. Six checks 5 s apart make 30 s quiet: yellow, no kill. At 35 s
// there is one kill, and the quiet time resets. The following check starts the service once, with
// one start line.
TEST_F(WatchdogTest, FrozenServiceIsKilledAndStartedAgain)
{
    link.SetUnits(3);
    watchdog.TimerServiceCheckTimer();
    for (int i = 0; i < 6; ++i)
        CheckAfter(5000); // 30 s quiet
    EXPECT_EQ(watchdog.ServiceStateText(), kNoControl);
    EXPECT_EQ(processes.kills, 0);
    CheckAfter(5000); // 35 s
    EXPECT_EQ(watchdog.ServiceStateText(), kRestart);
    EXPECT_EQ(processes.kills, 1);
    EXPECT_EQ(watchdog.SecondsSinceChange(), 0) << "the kill counts as a change";

    CheckAfter(5000);
    EXPECT_EQ(processes.starts, 1);
    EXPECT_EQ(watchdog.ServiceStateText(), "Запускается");
    EXPECT_EQ(Count("*** Запуск службы приема ***"), 1);
}

// Before each check the wall clock is stepped an hour forward, an hour back or 61 minutes forward,
// while the fake clock's AdvanceMs moves 5 s. The counters move every other check, so at most 10 s
// pass without a change. No step may bring a kill or leave the normal state.
TEST_F(WatchdogTest, WallClockJumpsKillNothing)
{
    for (double days : {1.0 / 24, -1.0 / 24, 61.0 / 1440}) {
        FakeClock localClock;
        FakeProcesses localProcesses;
        FakeLink localLink;
        RecordingGuardLog localLog;
        ServiceWatchdog dog(kPath, localClock, localProcesses, localLink, localLog);
        int32_t cycles = 1;
        for (int i = 0; i < 10; ++i) {
            localLink.SetUnits(cycles);
            if (i % 2 == 0)
                ++cycles; // moves at every other check: 10 s at most without change
            localClock.StepWallClock(days);
            localClock.AdvanceMs(5000);
            dog.check_service_state();
            EXPECT_EQ(dog.ServiceStateText(), kNormal) << "step " << days << " at check " << i;
        }
        EXPECT_EQ(localProcesses.kills, 0);
    }
}

// The silent link fills all seven rows with the no-link text and keeps 9 at position 0. One
// answer, even from the SQL counter alone, turns the state into no control. The counters have not
// changed since 0 s, so 20 + 5 + 6 = 31 s brings the kill.
TEST_F(WatchdogTest, NoAnswersAtAllIsTellingApartFromFrozenCounters)
{
    link.SetUnits(9);
    watchdog.check_service_state();
    link.silent = true;
    CheckAfter(20'000);
    EXPECT_EQ(watchdog.ServiceStateText(), kNoAnswers);
    for (int row = 1; row <= 7; ++row)
        EXPECT_EQ(watchdog.Cells()[static_cast<size_t>(row)][1], "Нет связи") << "row " << row;
    EXPECT_EQ(watchdog.LastCounters()[0], 9) << "an unanswered counter keeps its last value";

    // One answer (even the SQL counter) makes it "no control" instead.
    link.silent = false;
    link.values.clear();
    link.values[170] = 1;
    CheckAfter(5000);
    EXPECT_EQ(watchdog.ServiceStateText(), kNoControl);

    link.values.clear();
    CheckAfter(6000); // 31 s
    EXPECT_EQ(watchdog.ServiceStateText(), kRestart);
    EXPECT_EQ(processes.kills, 1);
}

// A fall from 500 to 0 counts as a change just as a rise does, and position 2, code 130, stores
// the new 0.
TEST_F(WatchdogTest, DroppedCounterCountsAsChange)
{
    link.SetUnits(500);
    watchdog.check_service_state();
    CheckAfter(20'000);
    EXPECT_EQ(watchdog.ServiceStateText(), kNoControl);
    link.values[130] = 0; // jig panel 2's thread restarted
    CheckAfter(5000);
    EXPECT_EQ(watchdog.ServiceStateText(), kNormal);
    EXPECT_EQ(watchdog.LastCounters()[2], 0);
}

// Code 170 changes at every check, yet position 6 stays 0 and does not count as a change. Seven
// checks of 5 s make 35 s quiet, so the service is killed while row 7 still shows 700.
TEST_F(WatchdogTest, SqlCounterAloneNeverKeepsTheServiceAlive)
{
    link.SetUnits(4);
    link.values[170] = 0;
    watchdog.check_service_state();
    for (int i = 1; i <= 7; ++i) {
        link.values[170] = i * 100;
        CheckAfter(5000);
    }
    EXPECT_EQ(watchdog.ServiceStateText(), kRestart);
    EXPECT_EQ(processes.kills, 1);
    EXPECT_EQ(watchdog.Cells()[7][1], "700");
    EXPECT_EQ(watchdog.LastCounters()[6], 0) << "position 6 is never kept";
}

// Twenty checks, 100 s, without an endpoint: a red state, one missing-endpoint line per check, no
// query, no grid and no kill.
TEST_F(WatchdogTest, MissingEndpointNeverKills)
{
    link.found = false;
    for (int i = 0; i < 20; ++i)
        CheckAfter(5000);
    EXPECT_EQ(watchdog.ServiceStateText(), "Нет окна связи");
    EXPECT_EQ(watchdog.ServiceStateColour(), StateColour::Red);
    EXPECT_EQ(processes.kills, 0);
    EXPECT_EQ(Count("!! Окно связи не найдено."), 20);
    EXPECT_TRUE(link.asked.empty());
    EXPECT_FALSE(watchdog.GridLaidOut());
}

// From code 130 on, the link counts as missing. Each check stops at 130, leaves row 3 without a
// value and logs the missing endpoint instead of a restart.
TEST_F(WatchdogTest, EndpointLostDuringTheReadNeverKills)
{
    link.SetUnits(5);
    CheckAfter(5000);
    ASSERT_EQ(watchdog.ServiceStateText(), "Выполняется нормально");
    // From jig panel 2 on, whoever answers under the name is not the service (or none does).
    link.lostFromCode = 130;
    for (int i = 0; i < 20; ++i)
        CheckAfter(5000);
    EXPECT_EQ(watchdog.ServiceStateText(), "Нет окна связи");
    EXPECT_EQ(processes.kills, 0);
    EXPECT_EQ(Count("!! Окно связи не найдено."), 20);
    EXPECT_EQ(Count(kRestartLine), 0);
    EXPECT_EQ(watchdog.Cells()[3][1], "Нет связи");
    EXPECT_EQ(link.asked.back(), 130) << "the check ends at the lost endpoint";
}

// When no service runs and every start fails, each check tries one start and logs exactly the
// start line and the failure line.
TEST_F(WatchdogTest, FailedStartIsRetriedWithALineEachCheck)
{
    processes.running = 0;
    processes.startSucceeds = false;
    for (int i = 0; i < 3; ++i)
        CheckAfter(5000);
    EXPECT_EQ(watchdog.ServiceStateText(), "Остановлена");
    EXPECT_EQ(watchdog.ServiceStateColour(), StateColour::Red);
    EXPECT_EQ(processes.starts, 3);
    const std::vector<std::string> once{"*** Запуск службы приема ***", "*** Не удалось запустить службу приема ***"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(log.lines, expected);
    EXPECT_EQ(processes.paths.front(), kPath);
}

// The first check, 60 s after construction, only starts the service, because the quiet time
// restarts at the start. Counters that stay at 0 then give normal at 5 s and a restart at 5 + 26 =
// 31 s.
TEST_F(WatchdogTest, StartResetsTheQuietTime)
{
    processes.running = 0;
    CheckAfter(60'000); // long after program start: still no kill for a fresh service
    EXPECT_EQ(watchdog.ServiceStateText(), "Запускается");
    link.SetUnits(0); // answers, but its counters never move off 0
    CheckAfter(5000);
    EXPECT_EQ(watchdog.ServiceStateText(), kNormal);
    CheckAfter(26'000);
    EXPECT_EQ(watchdog.ServiceStateText(), kRestart);
}

// A negative value is shown with its sign, and a missing answer shows the no-link text. All seven
// codes are asked once, in ascending order.
TEST_F(WatchdogTest, GridShowsCaptionsAndValues)
{
    link.SetUnits(12);
    link.values[120] = -5;
    link.values.erase(150);
    link.values[170] = 99;
    watchdog.check_service_state();
    ASSERT_TRUE(watchdog.GridLaidOut());
    const auto& cells = watchdog.Cells();
    EXPECT_EQ(cells[0][0], "Счетчик");
    EXPECT_EQ(cells[0][1], "Значение");
    EXPECT_EQ(cells[1][0], "Циклов контроля ПУФ");
    EXPECT_EQ(cells[2][1], "-5");
    EXPECT_EQ(cells[5][0], "Циклов контроля ПУ гидросайзером");
    EXPECT_EQ(cells[5][1], "Нет связи");
    EXPECT_EQ(cells[7][0], "Обработанно команд SQL");
    EXPECT_EQ(cells[7][1], "99");
    EXPECT_EQ(link.asked, (std::vector<int32_t>{110, 120, 130, 140, 150, 160, 170}));
}

// Three failure points, each logged once, and the next check still runs. A throw at 140 ends the
// check inside the counter loop, so the state stays undetermined. A failing process count is
// caught at the timer handler. A throwing OnStateChanged is logged, yet the new state is kept.
TEST_F(WatchdogTest, FailuresAreLoggedAndTheNextCheckGoesOn)
{
    link.SetUnits(1);
    link.throwOnCode = 140;
    CheckAfter(5000);
    EXPECT_EQ(Count("check_service_state() - ошибка чтения состояния"), 1);
    EXPECT_EQ(watchdog.ServiceStateText(), "Неопределенное") << "the check ended in the counter loop";
    EXPECT_EQ(link.asked.back(), 140);

    processes.throwOnCount = true;
    CheckAfter(5000);
    EXPECT_EQ(Count("Ошибка при вызове check_service_state."), 1);

    processes.throwOnCount = false;
    link.throwOnCode = 0;
    watchdog.OnStateChanged = [] { throw std::runtime_error("label gone"); };
    CheckAfter(5000);
    EXPECT_EQ(watchdog.ServiceStateText(), kNormal);
    EXPECT_EQ(Count("Ошибка в TFormControl::set_state"), 1);

    watchdog.LogUnexpectedError("boom");
    EXPECT_EQ(log.lines.back(), "!!!  Ошибка: boom");
}

// The status text is read 3500 ms after the change, so the seconds counter shows 3 (whole
// seconds). Position 5 is code 160. The written file must equal the text and be the only entry in
// the folder; writing into a removed folder returns false.
TEST_F(WatchdogTest, StatusFileIsReplacedWhole)
{
    link.SetUnits(42);
    watchdog.check_service_state();
    clock.AdvanceMs(3500);
    const std::string text = watchdog.StatusText();
    EXPECT_NE(text.find("orvexctrl_service_state{state=\"Выполняется нормально\",colour=\"green\"} 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("orvexctrl_seconds_since_change 3\n"), std::string::npos);
    EXPECT_NE(text.find("orvexctrl_unit_counter{position=\"5\"} 42\n"), std::string::npos);

    const auto folder = std::filesystem::temp_directory_path() / ("orvexctrl-status-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "ORVEXCTRL.prom").string();
    ASSERT_TRUE(watchdog.WriteStatusFile(path));
    EXPECT_EQ(ReadFileBytes(path), text);
    // Only the status file itself: no temporary file left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(folder);
    EXPECT_FALSE(watchdog.WriteStatusFile((folder / "ORVEXCTRL.prom").string())) << "a missing folder is reported";
}

namespace systemd_beat {

using test::NotifyReceiver;

// Upper bound, in milliseconds, for waiting on each notify message.
constexpr int kArrivalLimitMs = 5000;

// Two names, both unique to this process: an abstract socket (leading '@') and a socket file path
// in the temp folder.
std::vector<std::string> NotifySocketNames()
{
    const std::string tag = "orvexctrl-notify-" + std::to_string(::getpid());
    return {"@" + tag, (std::filesystem::temp_directory_path() / tag).string()};
}

// For each socket: READY=1 after AnnounceReady, and one WATCHDOG=1 for each check that runs to its
// end, even a failing one. A check held inside a query on another thread must send nothing for 300
// ms. After release it sends exactly one beat.
TEST(SystemdBeat, EveryCheckThatRunsBeatsAndAStalledCheckDoesNot)
{
    for (const std::string& socketName : NotifySocketNames()) {
        SCOPED_TRACE(socketName);
        NotifyReceiver manager(socketName);
        ASSERT_TRUE(manager.Bound());
        FakeClock clock;
        FakeProcesses processes;
        FakeLink link;
        RecordingGuardLog log;
        link.SetUnits(1);
        ServiceWatchdog watchdog(kPath, clock, processes, link, log, SystemdNotify(socketName));

        watchdog.AnnounceReady();
        EXPECT_EQ(manager.Next(kArrivalLimitMs), "READY=1");
        for (int i = 0; i < 3; ++i) {
            clock.AdvanceMs(5000);
            watchdog.TimerServiceCheckTimer();
            EXPECT_EQ(manager.Next(kArrivalLimitMs), "WATCHDOG=1") << "check " << i;
        }
        // A check that fails is still a check that ran to its end.
        processes.throwOnCount = true;
        watchdog.TimerServiceCheckTimer();
        EXPECT_EQ(manager.Next(kArrivalLimitMs), "WATCHDOG=1");
        processes.throwOnCount = false;

        // A check that hangs in a query: no beat until it returns.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> inQuery{false};
        // Runs during the query and blocks on the shared future until release.set_value().
        link.whileAsked = [&] {
            inQuery = true;
            released.wait();
        };
        // The check runs on its own thread so this thread can watch for silence while it is
        // blocked. The loop below waits up to 5 s for the check to enter its query.
        std::thread check([&] { watchdog.TimerServiceCheckTimer(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kArrivalLimitMs);
        while (!inQuery && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(inQuery) << "the check never reached its first query";
        EXPECT_EQ(manager.Next(300), "") << "a stalled check cycle must not beat";
        release.set_value();
        check.join();
        EXPECT_EQ(manager.Next(kArrivalLimitMs), "WATCHDOG=1");
        EXPECT_EQ(manager.Next(0), "") << "one beat per check";
    }
}

// An empty name, a relative path and a bare '@' cannot be sent to, and a default SystemdNotify is
// disabled. Sending to an unbound name returns false without waiting.
TEST(SystemdBeat, WithoutASocketNothingIsSent)
{
    for (const char* name : {"", "relative/path", "@"}) {
        EXPECT_FALSE(SystemdNotify(name).Notify("WATCHDOG=1")) << name;
    }
    EXPECT_FALSE(SystemdNotify().Enabled());
    // A socket nobody has bound: the beat is lost, never waited for.
    EXPECT_FALSE(SystemdNotify("@orvexctrl-nobody-" + std::to_string(::getpid())).Notify("WATCHDOG=1"));
}

// TakeFromEnvironment keeps the socket name and removes all three variables. The receiver is bound
// only afterwards, and sending still works. A second take finds nothing and is disabled.
TEST(SystemdBeat, TheSocketIsTakenFromTheEnvironment)
{
    const std::string name = NotifySocketNames().front();
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "60000000", 1);
    ::setenv("WATCHDOG_PID", "1", 1);
    const SystemdNotify notify = SystemdNotify::TakeFromEnvironment();
    EXPECT_EQ(notify.SocketName(), name);
    // The service started later must not inherit it.
    for (const char* variable : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
        EXPECT_EQ(std::getenv(variable), nullptr) << variable;
    NotifyReceiver manager(name);
    ASSERT_TRUE(manager.Bound());
    EXPECT_TRUE(notify.Notify("READY=1"));
    EXPECT_EQ(manager.Next(kArrivalLimitMs), "READY=1");
    EXPECT_FALSE(SystemdNotify::TakeFromEnvironment().Enabled());
}

} // namespace systemd_beat

} // namespace
} // namespace orvex
