// The watchdog's real process table, link and day log, with a stand-in service program started
// from a temporary folder.

#include "Cp1251.h"
#include "DateTime.h"
#include "FakeClock.h"
#include "GuardLog.h"
#include "ProcessFixture.h"
#include "ProcessList.h"
#include "ProgramPaths.h"
#include "ServiceLink.h"
#include "ServiceProcesses.h"
#include "ServiceWatchdog.h"
#include "Squatter.h"
#include "TestEnvironment.h"
#include "WatchdogFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>

namespace orvex {
namespace {

using namespace std::chrono_literals;
using test::KillStarted;
using test::ProcessAlive;
using test::ProcessListed;
using test::TempFolder;
using test::WaitFor;

using test::kNobody;

// Each test gets its own temporary folder holding a copy of the fake service named ORVEX_Service.
// It also gets a link endpoint name carrying this process's PID, so services started by a test
// serve that name and not a user's.
class ServiceProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        linkName_ = "orvex-test-system-" + std::to_string(::getpid());
        ::setenv("ORVEX_LINK_ENDPOINT", linkName_.c_str(), 1);
        servicePath = folder.CopyProgram(test::BinDir() + "/orvex_fake_service", "ORVEX_Service");
    }
    // Only PIDs recorded in started are killed. The variable is removed so later tests do not
    // inherit this endpoint name.
    void TearDown() override
    {
        for (pid_t pid : started)
            KillStarted(pid);
        ::unsetenv("ORVEX_LINK_ENDPOINT");
    }
    // The first started PID is recorded before any check uses it, so TearDown kills it even when
    // an assertion ends the test early. Returns 0 when nothing was started.
    pid_t StartedPid(const SystemServiceProcesses& processes)
    {
        if (processes.StartedServices().empty())
            return 0;
        const pid_t pid = *processes.StartedServices().begin();
        started.push_back(pid);
        return pid;
    }

    TempFolder folder{"orvexctrl-system", true};
    std::string servicePath;
    std::string linkName_;
    std::vector<pid_t> started;
};

TEST_F(ServiceProcessTest, StartsInANewSessionFindsAndKillsWithoutZombie)
{
    SystemServiceProcesses processes;
    EXPECT_EQ(processes.CountProcesses(servicePath), 0);
    ASSERT_TRUE(processes.StartService(servicePath)) << processes.LastError();
    const pid_t pid = StartedPid(processes);
    ASSERT_GT(pid, 0);
    // getsid returning the PID itself means the child called setsid, rather than staying in the
    // test's session.
    EXPECT_EQ(::getsid(pid), pid) << "the service leads a session of its own";
    EXPECT_EQ(processes.CountProcesses(servicePath), 1);
    // Only the full path is the service: the same name elsewhere or in other letter case is not.
    for (const std::string& other :
         {std::string("/nowhere/ORVEX_Service"), folder.Path() + "orvex_SERVICE", std::string("ORVEX_Service")}) {
        EXPECT_EQ(processes.CountProcesses(other), 0) << other;
        EXPECT_FALSE(processes.KillServiceProcess(other)) << other;
    }
    ASSERT_TRUE(ProcessAlive(pid));

    ASSERT_TRUE(processes.KillServiceProcess(servicePath)) << processes.LastError();
    // Gone from /proc means the kill also waited for the child, leaving no zombie.
    EXPECT_FALSE(ProcessListed(pid)) << "killed, waited for and reaped";
    EXPECT_TRUE(processes.StartedServices().empty());
    EXPECT_EQ(processes.CountProcesses(servicePath), 0);
    EXPECT_FALSE(processes.KillServiceProcess(servicePath)) << "nothing left to kill";
}

TEST_F(ServiceProcessTest, ServiceThatEndsByItselfIsReaped)
{
    SystemServiceProcesses processes;
    ASSERT_TRUE(processes.StartService(servicePath));
    const pid_t pid = StartedPid(processes);
    ASSERT_TRUE(ProcessAlive(pid));
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }, 20s));
    EXPECT_TRUE(ProcessListed(pid)) << "a zombie until reaped";
    processes.ReapServices();
    EXPECT_FALSE(ProcessListed(pid));
    EXPECT_TRUE(processes.StartedServices().empty());
}

TEST_F(ServiceProcessTest, MissingProgramFileIsAFailedStart)
{
    SystemServiceProcesses processes;
    EXPECT_FALSE(processes.StartService(folder.Path() + "no_such_program"));
    // The error text names the program that failed to start.
    EXPECT_NE(processes.LastError().find("no_such_program"), std::string::npos);
    EXPECT_TRUE(processes.StartedServices().empty());
}

TEST_F(ServiceProcessTest, AnotherUsersCopyIsNeitherCountedNorKilled)
{
    if (::getuid() != 0)
        GTEST_SKIP() << test::MissingNeed("root", "start a program as another user");
    // The child switches to kNobody before exec, so the copy runs from the same path under another
    // user.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)
            ::execl(servicePath.c_str(), servicePath.c_str(), nullptr);
        ::_exit(127);
    }
    started.push_back(pid);
    ASSERT_TRUE(WaitFor(
        [&] {
            // comm changes to ORVEX_Service only after exec; before that it is still the test
            // binary's name.
            return ProcessAlive(pid) &&
                   test::ReadFileBytes("/proc/" + std::to_string(pid) + "/comm") == "ORVEX_Service\n";
        },
        20s));
    SystemServiceProcesses processes;
    // Same path, but owned by another user: it is neither counted nor killed.
    EXPECT_EQ(processes.CountProcesses(servicePath), 0);
    EXPECT_FALSE(processes.KillServiceProcess(servicePath));
    EXPECT_TRUE(ProcessAlive(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(ServiceProcessTest, LinkAnswersUntilTheServiceHangs)
{
    SystemServiceProcesses processes;
    ASSERT_TRUE(processes.StartService(servicePath));
    const pid_t pid = StartedPid(processes);
    SocketServiceLink link{LinkClient(linkName_, servicePath), 300};
    ASSERT_TRUE(WaitFor([&] { return link.FindLinkWindow(); }, 3s));
    EXPECT_EQ(link.QueryLinkCounter(110).result, LinkResult::Answered);
    // Any code outside the unit counters and 170 gets the fake service's fixed answer, 2009.
    EXPECT_EQ(link.QueryLinkCounter(999).value, 2009);
    // The same endpoint is not the service for a watchdog that watches another program file.
    SocketServiceLink elsewhere{LinkClient(linkName_, "/nowhere/ORVEX_Service"), 300};
    // The endpoint is taken as the service only when the program serving it is the watched file.
    EXPECT_FALSE(elsewhere.FindLinkWindow());
    EXPECT_EQ(elsewhere.QueryLinkCounter(110).result, LinkResult::NotFound);

    ::kill(pid, SIGUSR2); // main thread hangs
    // Signals are handled asynchronously. The blocked line is written once the fake has stopped
    // polling its listening socket, so the next query can only time out.
    ASSERT_TRUE(WaitFor(
        [&] { return test::ReadFileBytes(folder.Path() + "fake_events.log").find("blocked") != std::string::npos; },
        20s));
    EXPECT_TRUE(link.FindLinkWindow()) << "the endpoint still exists";
    EXPECT_EQ(link.QueryLinkCounter(110).result, LinkResult::NoAnswer);

    ::kill(pid, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }, 20s));
    EXPECT_FALSE(link.FindLinkWindow()) << "gone with its process";
}

TEST_F(ServiceProcessTest, OutputGoesToAFileBesideTheServiceNeverToOurs)
{
    SystemServiceProcesses processes;
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(processes.StartService(servicePath)) << processes.LastError();
        const pid_t pid = StartedPid(processes);
        // The fake writes its stderr line after its stdout line, so finding stderr means both are
        // there.
        ASSERT_TRUE(WaitFor(
            [&] { return test::ReadFileBytes(ServiceOutputPath(servicePath)).find("stderr") != std::string::npos; },
            5s));
        const std::string fd = "/proc/" + std::to_string(pid) + "/fd/";
        EXPECT_EQ(ProgramFileOfLink(fd + "0"), "/dev/null");
        EXPECT_EQ(ProgramFileOfLink(fd + "1"), ServiceOutputPath(servicePath));
        EXPECT_EQ(ProgramFileOfLink(fd + "2"), ServiceOutputPath(servicePath));
        // The file holds only this run's two lines: each start begins the file anew.
        EXPECT_EQ(test::ReadFileBytes(ServiceOutputPath(servicePath)),
                  "fake service " + std::to_string(pid) + " stdout\nfake service " + std::to_string(pid) + " stderr\n");
        ASSERT_TRUE(processes.KillServiceProcess(servicePath));
        if (run == 1) { // the run before is kept, once
            EXPECT_NE(test::ReadFileBytes(ServiceOutputPath(servicePath) + ".1").find("stdout"), std::string::npos);
        }
    }
    // Starts that fail again and again (the program file gone) keep the last run's output.
    const std::string lastRun = test::ReadFileBytes(ServiceOutputPath(servicePath));
    std::filesystem::rename(servicePath, servicePath + ".away");
    // Two failed attempts, because the first would move the current file to .1, which still equals
    // lastRun. Only a second move would show up as a change.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_FALSE(processes.StartService(servicePath));
    EXPECT_EQ(test::ReadFileBytes(ServiceOutputPath(servicePath) + ".1"), lastRun);
}

TEST_F(ServiceProcessTest, CopyInAnotherFolderIsNeitherCountedNorKilled)
{
    TempFolder elsewhere("orvexctrl-elsewhere");
    const std::string copyPath = elsewhere.CopyProgram(test::BinDir() + "/orvex_fake_service", "ORVEX_Service");
    const pid_t copy = ::fork();
    if (copy == 0) {
        ::setenv("ORVEX_FAKE_LINK_NAME", (linkName_ + "-copy").c_str(), 1);
        ::execl(copyPath.c_str(), copyPath.c_str(), nullptr);
        ::_exit(127);
    }
    started.push_back(copy);
    // The copy's exe link points at copyPath only once its exec is done.
    ASSERT_TRUE(WaitFor([&] { return ProgramFileOf(copy) == copyPath; }, 5s));

    SystemServiceProcesses processes;
    EXPECT_EQ(processes.CountProcesses(servicePath), 0) << "the copy does not block a start";
    EXPECT_FALSE(processes.KillServiceProcess(servicePath));
    ASSERT_TRUE(processes.StartService(servicePath));
    const pid_t own = StartedPid(processes);
    EXPECT_EQ(processes.CountProcesses(servicePath), 1);
    // Both run now; the kill finds ours whatever the order in /proc.
    ASSERT_TRUE(processes.KillServiceProcess(servicePath)) << processes.LastError();
    EXPECT_FALSE(ProcessListed(own));
    EXPECT_TRUE(ProcessAlive(copy)) << "the copy is not the service";
    ::kill(copy, SIGKILL);
    ::waitpid(copy, nullptr, 0);
}

// The watchdog with its real link while someone of another user holds the endpoint's name and
// never accepts: whether its backlog is full or not, that is no service, and nothing is killed.
TEST_F(ServiceProcessTest, SquatterOfTheEndpointNeverGetsTheServiceKilled)
{
    if (::getuid() != 0)
        GTEST_SKIP() << test::MissingNeed("root", "act as another user");
    // FakeProcesses reports the service as running, so only the link decides the result. Ten
    // checks 5000 ms apart on the fake clock each write one not-found line, and none of them
    // kills.
    for (const bool fullBacklog : {true, false}) {
        SCOPED_TRACE(fullBacklog ? "full backlog" : "listening");
        const std::string name = linkName_ + (fullBacklog ? "-full" : "-squat");
        const test::Squatter squatter(name, fullBacklog);
        ASSERT_TRUE(squatter.Ready());
        test::FakeClock clock;
        test::FakeProcesses processes; // the service runs
        SocketServiceLink link{LinkClient(name, servicePath), 300};
        test::RecordingGuardLog log;
        ServiceWatchdog watchdog(servicePath, clock, processes, link, log);
        for (int check = 0; check < 10; ++check) {
            clock.AdvanceMs(5000);
            watchdog.TimerServiceCheckTimer();
        }
        EXPECT_EQ(watchdog.ServiceStateText(), "Нет окна связи");
        EXPECT_EQ(processes.kills, 0);
        EXPECT_EQ(watchdog.KillCount(), 0u);
        EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "!! Окно связи не найдено."), 10);
    }
}

TEST(GuardLogTest, AppendsStampedLinesInCodePage1251)
{
    TempFolder folder("orvexctrl-guardlog", true);
    SetProgramFolder(folder.Path());
    // The day log goes to GUARDLOG/yyyy_mm_dd.log under the program folder, one line per call,
    // stamped by the fake clock. The 2000 ms advance moves the second stamp from 08:05:09 to
    // 08:05:11.
    test::FakeClock clock(EncodeDateTime(2026, 3, 14, 8, 5, 9, 0));
    DayGuardLog log(clock);
    log.WriteGuardLog("*** Запуск службы приема ***");
    clock.AdvanceMs(2000);
    log.WriteGuardLog("Принудительный перезапуск службы приема.");
    // The program folder is reset so later tests do not write into this temporary folder.
    SetProgramFolder("");

    const std::string expected = Utf8ToCp1251("2026-03-14 08:05:09 -> *** Запуск службы приема ***\r\n"
                                              "2026-03-14 08:05:11 -> Принудительный перезапуск службы приема.\r\n");
    EXPECT_EQ(test::ReadFileBytes(folder.Path() + "GUARDLOG/2026_03_14.log"), expected);
}

} // namespace
} // namespace orvex
