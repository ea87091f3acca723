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
#include "TestEnvironment.h"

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

constexpr uid_t kNobody = 65534;

class ServiceProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        linkName_ = "orvex-test-system-" + std::to_string(::getpid());
        ::setenv("ORVEX_LINK_ENDPOINT", linkName_.c_str(), 1);
        servicePath = folder.CopyProgram(test::BinDir() + "/orvex_fake_service", "ORVEX_Service");
    }
    void TearDown() override
    {
        for (pid_t pid : started)
            KillStarted(pid);
        ::unsetenv("ORVEX_LINK_ENDPOINT");
    }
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
    EXPECT_EQ(::getsid(pid), pid) << "the service leads a session of its own";
    EXPECT_EQ(processes.CountProcesses(servicePath), 1);
    // The same file name in other letter case elsewhere counts too.
    const std::string otherCase = "/nowhere/orvex_SERVICE";
    EXPECT_EQ(FindProcesses(otherCase), std::vector<pid_t>{pid});

    ASSERT_TRUE(processes.KillServiceProcess(otherCase)) << processes.LastError();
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
    EXPECT_NE(processes.LastError().find("no_such_program"), std::string::npos);
    EXPECT_TRUE(processes.StartedServices().empty());
}

TEST_F(ServiceProcessTest, AnotherUsersCopyIsNeitherCountedNorKilled)
{
    if (::getuid() != 0)
        GTEST_SKIP() << test::MissingNeed("root", "start a program as another user");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)
            ::execl(servicePath.c_str(), servicePath.c_str(), nullptr);
        ::_exit(127);
    }
    started.push_back(pid);
    ASSERT_TRUE(WaitFor([&] { return ProcessAlive(pid) && test::ReadFile("/proc/" + std::to_string(pid) + "/comm") == "ORVEX_Service\n"; }, 20s));
    SystemServiceProcesses processes;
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
    SocketServiceLink link{LinkClient(linkName_), 300};
    ASSERT_TRUE(WaitFor([&] { return link.FindLinkWindow(); }, 3s));
    const std::optional<int32_t> first = link.QueryLinkCounter(110);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(link.QueryLinkCounter(999), 2009);

    ::kill(pid, SIGUSR2); // main thread hangs
    ASSERT_TRUE(WaitFor([&] { return test::ReadFile(folder.Path() + "fake_events.log").find("blocked") != std::string::npos; }, 20s));
    EXPECT_TRUE(link.FindLinkWindow()) << "the endpoint still exists";
    EXPECT_EQ(link.QueryLinkCounter(110), std::nullopt);

    ::kill(pid, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }, 20s));
    EXPECT_FALSE(link.FindLinkWindow()) << "gone with its process";
}

TEST(GuardLogTest, AppendsStampedLinesInCodePage1251)
{
    TempFolder folder("orvexctrl-guardlog", true);
    SetProgramFolder(folder.Path());
    test::FakeClock clock(EncodeDateTime(2026, 3, 14, 8, 5, 9, 0));
    DayGuardLog log(clock);
    log.WriteGuardLog("*** Запуск службы приема ***");
    clock.AdvanceMs(2000);
    log.WriteGuardLog("Принудительный перезапуск службы приема.");
    SetProgramFolder("");

    const std::string expected = Utf8ToCp1251("2026-03-14 08:05:09 -> *** Запуск службы приема ***\r\n"
                                              "2026-03-14 08:05:11 -> Принудительный перезапуск службы приема.\r\n");
    EXPECT_EQ(test::ReadFile(folder.Path() + "GUARDLOG/2026_03_14.log"), expected);
}

} // namespace
} // namespace orvex
