// The real control program, run offscreen from a temporary folder, watching a stand-in service
// that it finds beside itself under the name ORVEX_Service.

#include "ControlProgramFixture.h"
#include "NotifyReceiver.h"
#include "ProcessList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace orvex {
namespace {

using namespace std::chrono_literals;
using test::ProcessAlive;
using test::ReadFileBytes;
using test::WaitFor;

class OrvexctrlProcessTest : public test::ControlProgramTest {
protected:
    void SetUp() override { PrepareFolder(test::BinDir() + "/orvex_fake_service"); }

    // Monotonic milliseconds of the stand-ins' events (word), in order.
    std::vector<int64_t> EventTimes(const std::string& word) const
    {
        std::istringstream lines(ReadFileBytes(folder_.Path() + "fake_events.log"));
        std::string name;
        int64_t time = 0;
        std::vector<int64_t> times;
        while (lines >> name >> time) {
            if (name == word)
                times.push_back(time);
        }
        return times;
    }
    int64_t EventTime(const std::string& word) const
    {
        const auto times = EventTimes(word);
        return times.empty() ? 0 : times.front();
    }

    // When the stand-in last answered a query before the moment before.
    int64_t LastQueryBefore(int64_t before) const
    {
        std::istringstream lines(ReadFileBytes(folder_.Path() + "fake_queries.log"));
        int64_t time = 0;
        int code = 0;
        int64_t value = 0;
        int64_t last = 0;
        while (lines >> time >> code >> value) {
            if (time < before)
                last = std::max(last, time);
        }
        return last;
    }

    // When the control program last saw the flotation counter change: the last answer to 110
    // that differed from the answer before it (the first answer differs from 0).
    int64_t LastCounterChange() const
    {
        std::istringstream lines(ReadFileBytes(folder_.Path() + "fake_queries.log"));
        int64_t time = 0;
        int code = 0;
        int64_t value = 0;
        int64_t previous = 0;
        int64_t changedAt = 0;
        while (lines >> time >> code >> value) {
            if (code != 110)
                continue;
            if (value != previous)
                changedAt = time;
            previous = value;
        }
        return changedAt;
    }
};

TEST_F(OrvexctrlProcessTest, StartsTheMissingServiceAndEndsOnShutdownSignal)
{
    // Started as systemd would start it: READY=1, then a watchdog beat per check.
    const std::string notifySocket = "@orvexctrl-process-notify-" + std::to_string(::getpid());
    test::NotifyReceiver systemd(notifySocket);
    ASSERT_TRUE(systemd.Bound());
    // The stand-in opens its link only when told: "no link window" first.
    StartControl({{"ORVEX_FAKE_LINK_WAIT", "1"}, {"NOTIFY_SOCKET", notifySocket}});
    EXPECT_EQ(systemd.Next(30'000), "READY=1");
    const pid_t service = WaitForService(30s);
    ASSERT_GT(service, 0) << ReadFileBytes(folder_.Path() + "orvexctrl.out");
    EXPECT_EQ(::getsid(service), service) << "started in a session of its own";
    EXPECT_EQ(systemd.Next(30'000), "WATCHDOG=1") << "the check that started the service";
    EXPECT_TRUE(WaitFor([&] { return Logged("*** Запуск службы приема ***"); }, 10s)) << GuardLog();
    ASSERT_TRUE(WaitFor(
        [&] {
            NoteState();
            return Logged("!! Окно связи не найдено.");
        },
        30s))
        << GuardLog();
    std::ofstream(folder_.Path() + "link_open").put('\n');
    ASSERT_TRUE(WaitForState("Выполняется нормально", 30s)) << GuardLog();
    // The status file may still show the state from before the first check.
    std::erase(seen_, "Неопределенное");
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_.front(), "Запускается");
    EXPECT_NE(std::find(seen_.begin(), seen_.end(), "Нет окна связи"), seen_.end());
    EXPECT_TRUE(Logged("!! Окно связи не найдено."));
    EXPECT_EQ(systemd.Next(10'000), "WATCHDOG=1");
    // The service neither speaks for the control program nor writes into its output.
    EXPECT_EQ(ReadFileBytes("/proc/" + std::to_string(service) + "/environ").find("NOTIFY_SOCKET="), std::string::npos);
    EXPECT_NE(ReadFileBytes(folder_.Path() + "ORVEX_Service.out").find("fake service " + std::to_string(service)),
              std::string::npos);
    EXPECT_EQ(ReadFileBytes(folder_.Path() + "orvexctrl.out").find("fake service"), std::string::npos);

    ::kill(ctrlPid_, SIGTERM);
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return ::waitpid(ctrlPid_, &status, WNOHANG) == ctrlPid_; }, 30s));
    ctrlPid_ = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(Logged("--> Завершение работы перед выгрузкой Windows <---"));
    EXPECT_TRUE(ProcessAlive(service)) << "the service outlives the control program";
}

TEST_F(OrvexctrlProcessTest, FrozenUnitCountersGetTheServiceKilledAndStartedAgain)
{
    // The same program file under the same name in another folder, running already (with an
    // endpoint name of its own): another program, so it neither stands in for the service nor
    // is killed in its place.
    test::TempFolder elsewhere("orvexctrl-elsewhere", true);
    const std::string copyPath = elsewhere.CopyProgram(test::BinDir() + "/orvex_fake_service", "ORVEX_Service");
    if (runAs_) {
        ASSERT_EQ(::chown(copyPath.c_str(), runAs_, runAs_), 0);
    }
    const pid_t copy =
        Spawn({copyPath}, "copy.out", {{"ORVEX_LINK_ENDPOINT", "orvexctrl-elsewhere-" + std::to_string(::getpid())}});
    ASSERT_TRUE(WaitFor([&] { return ProgramFileOf(copy) == copyPath; }, 5s));

    StartControl();
    const pid_t first = WaitForService(30s);
    ASSERT_GT(first, 0) << "the copy elsewhere must not count as the service";
    ASSERT_TRUE(WaitForState("Выполняется нормально", 30s));

    ::kill(first, SIGUSR1); // panel threads stop; the SQL counter goes on
    ASSERT_TRUE(WaitFor([&] { return EventTime("frozen") != 0; }, 10s));
    seen_.clear();
    ASSERT_TRUE(WaitFor(
        [&] {
            WaitForState("", 0ms);
            return !ProcessAlive(first);
        },
        90s))
        << GuardLog();
    EXPECT_NE(std::find(seen_.begin(), seen_.end(), "Нет контроля аппаратуры"), seen_.end());
    EXPECT_TRUE(Logged("Принудительный перезапуск службы приема."));

    const pid_t second = WaitForService(30s, first);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(WaitFor([&] { return !test::ProcessListed(first); }, 10s)) << "the killed service is reaped";
    // The times from the stand-ins' own logs (one monotonic clock): the check that killed the
    // first one asked it last, at least 31 s after the counters last moved (a second less for
    // the whole seconds the watchdog counts in), not much later since the checks come every
    // 5 s; the second one started at a later check, not at once.
    ASSERT_TRUE(WaitFor([&] { return EventTimes("started").size() == 2; }, 10s));
    const int64_t secondStart = EventTimes("started")[1];
    const int64_t lastChange = LastCounterChange();
    const int64_t killingCheck = LastQueryBefore(secondStart);
    ASSERT_GT(lastChange, 0);
    EXPECT_GE(killingCheck - lastChange, 30'000);
    EXPECT_LE(killingCheck - lastChange, 50'000);
    EXPECT_GE(secondStart - killingCheck, 4'000) << "started at the next check, not at once";
    EXPECT_LE(secondStart - killingCheck, 20'000) << "started again at a following check";
    const std::string log = GuardLog();
    EXPECT_LT(log.find("Принудительный перезапуск службы приема."), log.rfind("*** Запуск службы приема ***"));
    EXPECT_TRUE(ProcessAlive(copy)) << "the copy elsewhere was not killed";
    ::kill(copy, SIGKILL);
    ::waitpid(copy, nullptr, 0);
}

TEST_F(OrvexctrlProcessTest, HungServiceIsReportedAsAnsweringNothing)
{
    StartControl();
    const pid_t service = WaitForService(30s);
    ASSERT_GT(service, 0);
    ASSERT_TRUE(WaitForState("Выполняется нормально", 30s));
    ::kill(service, SIGUSR2); // its main thread hangs: every query runs into the 2 s limit
    seen_.clear();
    EXPECT_TRUE(WaitForState("Нет ответов на запросы.", 60s)) << GuardLog();
    EXPECT_TRUE(ProcessAlive(service)) << "not yet killed";
    EXPECT_TRUE(ReadFileBytes(folder_.Path() + "ORVEXCTRL.prom").find("colour=\"yellow\"") != std::string::npos);
}

} // namespace
} // namespace orvex
