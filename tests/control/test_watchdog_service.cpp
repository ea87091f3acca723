// The real control program watching the real service, both run from a temporary folder, the
// service offscreen on the private MariaDB with the jig panels served by the panel simulator.
// One course through the watchdog's life, since every step costs half a minute of real time:
// a service that never polls is killed and started again, the new one polls and runs normally,
// then its main thread stops and it is killed through "answers nothing" and replaced.

#include "ControlProgramFixture.h"
#include "ProcessList.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace orvex {
namespace {

using namespace std::chrono_literals;
using test::ProcessAlive;
using test::ProcessListed;
using test::ReadFileBytes;
using test::WaitFor;

class WatchdogServiceTest : public test::ControlProgramTest {
protected:
    void SetUp() override
    {
        const std::string service = test::BinDir() + "/ORVEX_Service";
        const std::string simulator = test::BinDir() + "/orvex-panel-sim";
        if (!std::filesystem::exists(service) || !std::filesystem::exists(simulator))
            GTEST_SKIP() << "the service or the simulator is not built";
        // The service uses the database "orvex": only on the marked test server.
        ORVEX_REQUIRE_TEST_SERVER();
        if (!test::TestDbPassword().empty())
            GTEST_SKIP() << test::MissingNeed("database", "the service settings written here hold no password");
        // The service under test has an endpoint name of its own and the watchdog trusts only
        // the program file in this test's folder: another service of this user is no concern.

        PrepareFolder(service);
        simulatorPath_ = folder_.CopyProgram(simulator, "orvex-panel-sim");
        CreateDatabase();
        WriteSettings(false);
        GiveFolderAway();
        StartSimulator();
    }

    void TearDown() override
    {
        ControlProgramTest::TearDown();
        if (simulatorPid_ > 0) {
            ::kill(simulatorPid_, SIGTERM);
            ::waitpid(simulatorPid_, nullptr, 0);
        }
    }

    void CreateDatabase() const
    {
        const std::string client = "mariadb --no-defaults " + test::TestDbClientArguments();
        ASSERT_EQ(std::system((client + " -e 'drop database if exists orvex'").c_str()), 0);
        ASSERT_EQ(std::system((client + " < " + test::SourceDir() + "/db/orvex.sql").c_str()), 0);
    }

    void WriteIni(const std::string& name, const std::string& utf8) const
    {
        std::ofstream(folder_.Path() + name, std::ios::binary | std::ios::trunc) << Utf8ToCp1251(utf8);
    }

    // The service's settings: the test server, the three jigs on the simulator, the other
    // panels on ports that do not exist. autoStart: the panels start once connected.
    void WriteSettings(bool autoStart) const
    {
        WriteIni("ORVEX_Service.INI", "[MySQL]\r\nHostName=" + test::TestDbHost() + "\r\nLogin=" + test::TestDbUser() +
                                          "\r\n[main]\r\nAutoStart=" + (autoStart ? "1" : "0") + "\r\n");
        for (int n = 1; n <= 3; ++n) {
            const std::string unit = "puo" + std::to_string(n);
            WriteIni(unit + ".INI", "[main]\r\nPUO_index=" + std::to_string(n) + "\r\nSQL_prefix=pu" +
                                        std::to_string(n) + "\r\nPortName=" + folder_.Path() + "tty/" + unit + "\r\n");
        }
        for (const char* unit : {"puf", "pug", "pkn"})
            WriteIni(std::string(unit) + ".INI", "[main]\r\nPortName=" + folder_.Path() + "absent-" + unit + "\r\n");
    }

    void StartSimulator()
    {
        simulatorPid_ =
            Spawn({simulatorPath_, "--dir", folder_.Path() + "tty", "--panels", "puo1,puo2,puo3", "--seed", "5"},
                  "simulator.out");
        ASSERT_GT(simulatorPid_, 0);
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(folder_.Path() + "tty/state"); }, 30s))
            << ReadFileBytes(folder_.Path() + "simulator.out");
    }

    // The unit counter at position as the control program last read it; -1 when not shown.
    int64_t UnitCounter(int position) const
    {
        const std::string text = ReadFileBytes(folder_.Path() + "ORVEXCTRL.prom");
        const std::string key = "orvexctrl_unit_counter{position=\"" + std::to_string(position) + "\"} ";
        const size_t at = text.find(key);
        return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
    }

    // A number of the status file ("orvexctrl_service_kills_total"); -1 when missing.
    int64_t StatusValue(const std::string& name) const
    {
        std::istringstream lines(ReadFileBytes(folder_.Path() + "ORVEXCTRL.prom"));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(name + " ", 0) == 0)
                return std::atoll(line.c_str() + name.size() + 1);
        }
        return -1;
    }

    size_t CountLogged(const std::string& text) const
    {
        const std::string log = GuardLog();
        const std::string line = " -> " + text + "\r\n";
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++count;
        return count;
    }

    std::string Diagnostics() const
    {
        std::string states;
        for (const auto& state : seen_)
            states += state + " | ";
        return "states: " + states + "\nGUARDLOG:\n" + GuardLog() + "\nprograms:\n" +
               ReadFileBytes(folder_.Path() + "orvexctrl.out");
    }

    // Waits until pid has gone, noting the states on the way.
    bool WaitGone(pid_t pid, std::chrono::milliseconds limit)
    {
        const bool gone = WaitFor(
            [&] {
                NoteState();
                return !ProcessAlive(pid);
            },
            limit);
        NoteState(); // the state set just before the kill
        return gone;
    }

    std::string simulatorPath_;
    pid_t simulatorPid_ = 0;
};

TEST_F(WatchdogServiceTest, StartsStalledAndHungServicesAfresh)
{
    StartControl();

    // A service that never polls: started by the watchdog, answering, counters frozen at 0.
    const pid_t first = WaitForService(30s);
    ASSERT_GT(first, 0) << Diagnostics();
    EXPECT_EQ(::getsid(first), first) << "started in a session of its own";
    EXPECT_TRUE(Logged("*** Запуск службы приема ***"));
    ASSERT_TRUE(WaitForState("Нет контроля аппаратуры", 60s)) << Diagnostics();
    EXPECT_TRUE(Seen("Запускается")) << Diagnostics();
    EXPECT_TRUE(ProcessAlive(first));
    // The next service polls: the running one has read its settings long ago.
    WriteSettings(true);

    ASSERT_TRUE(WaitGone(first, 90s)) << Diagnostics();
    EXPECT_TRUE(Seen("Принудительный перезапуск.")) << Diagnostics();

    const pid_t second = WaitForService(30s, first);
    ASSERT_GT(second, 0) << Diagnostics();
    EXPECT_TRUE(WaitFor([&] { return !ProcessListed(first); }, 10s)) << "the killed service is reaped";
    // The times as the control program stamped them (whole seconds). Killed at the first check
    // that finds 31 or more seconds without a change, never before; the checks come every 5 s,
    // a late one on a loaded machine is no fault. Started again at a later check, not at once.
    const std::vector<int64_t> starts = LoggedAt("*** Запуск службы приема ***");
    const std::vector<int64_t> kills = LoggedAt("Принудительный перезапуск службы приема.");
    ASSERT_EQ(starts.size(), 2u) << Diagnostics();
    ASSERT_EQ(kills.size(), 1u) << Diagnostics();
    EXPECT_GE(kills[0] - starts[0], 30) << Diagnostics();
    EXPECT_LE(kills[0] - starts[0], 50) << Diagnostics();
    EXPECT_GE(starts[1] - kills[0], 4) << "started at the next check, not at once";
    EXPECT_LE(starts[1] - kills[0], 20) << "started again at a following check";

    // With the jigs polling, the counters move and the service runs normally. (Just after a
    // start the state is normal anyway, so the counters themselves are watched.)
    const auto jigsCounted = [&] {
        NoteState();
        return UnitCounter(1) > 0 && UnitCounter(2) > 0 && UnitCounter(3) > 0;
    };
    ASSERT_TRUE(WaitFor(jigsCounted, 90s)) << Diagnostics();
    const int64_t counted = UnitCounter(2);
    ASSERT_TRUE(WaitFor([&] { return UnitCounter(2) > counted; }, 30s)) << Diagnostics();
    EXPECT_EQ(State(), "Выполняется нормально") << Diagnostics();
    EXPECT_EQ(UnitCounter(0), 0) << "no flotation panel here";
    EXPECT_TRUE(ProcessAlive(second));

    // Its main thread stops: nothing is answered, and the forced restart follows.
    ASSERT_EQ(::kill(second, SIGSTOP), 0);
    seen_.clear();
    EXPECT_TRUE(WaitForState("Нет ответов на запросы.", 60s)) << Diagnostics();
    EXPECT_TRUE(ProcessAlive(second)) << "not yet killed";
    const int64_t lastRead = UnitCounter(2);
    EXPECT_GT(lastRead, counted);
    EXPECT_NE(ReadFileBytes(folder_.Path() + "ORVEXCTRL.prom").find("colour=\"yellow\""), std::string::npos);
    ASSERT_TRUE(WaitGone(second, 90s)) << Diagnostics();
    // The check that killed it took 14 s of unanswered queries, so the overdue next check starts
    // the new service at once and the red state may be gone before the status file is read.
    EXPECT_EQ(CountLogged("Принудительный перезапуск службы приема."), 2u) << Diagnostics();

    // The new service answers: its counters start from 0, below the last ones read.
    const pid_t third = WaitForService(30s, second);
    ASSERT_GT(third, 0) << Diagnostics();
    ASSERT_TRUE(WaitFor(
        [&] {
            NoteState();
            return UnitCounter(2) < lastRead;
        },
        60s))
        << Diagnostics();
    ASSERT_TRUE(WaitForState("Выполняется нормально", 30s)) << Diagnostics();
    EXPECT_TRUE(Seen("Запускается")) << Diagnostics();
    EXPECT_TRUE(ProcessAlive(third));
    EXPECT_TRUE(WaitFor([&] { return !ProcessListed(second); }, 10s)) << "the killed service is reaped";
    EXPECT_EQ(StatusValue("orvexctrl_service_kills_total"), 2);
    EXPECT_EQ(StatusValue("orvexctrl_service_starts_total"), 3);

    // GUARDLOG: every line stamped, the start, kill, start, kill, start course in order.
    const std::string log = GuardLog();
    std::istringstream lines(log);
    const std::regex stamped(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} -> .+\r)");
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    EXPECT_EQ(CountLogged("*** Запуск службы приема ***"), 3u) << log;
    EXPECT_EQ(CountLogged("Принудительный перезапуск службы приема."), 2u) << log;
    EXPECT_EQ(CountLogged("*** Не удалось запустить службу приема ***"), 0u) << log;
    // No check failed on the way. (Offscreen there is no tray: its animation is switched off
    // with an error line of its own, which is not the check's business.)
    for (const char* failure :
         {"Ошибка при вызове check_service_state.", "check_service_state() - ошибка чтения состояния",
          "!!!  Ошибка: ", "Ошибка в TFormControl::set_state"})
        EXPECT_EQ(log.find(failure), std::string::npos) << failure;
    const size_t firstKill = log.find("Принудительный перезапуск службы приема.");
    EXPECT_LT(log.find("*** Запуск службы приема ***"), firstKill);
    EXPECT_LT(firstKill, log.rfind("*** Запуск службы приема ***"));
}

} // namespace
} // namespace orvex
