// The real control program, run offscreen from a temporary folder, watching a stand-in service
// that it finds beside itself under the name ORVEX_Service. When the tests run as root, both run
// as a user of their own, so that no other ORVEX_Service on this machine is counted, asked or
// killed. Only the processes started here are stopped, by PID.

#include "Cp1251.h"
#include "ProcessFixture.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <grp.h>
#include <algorithm>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvex {
namespace {

using namespace std::chrono_literals;
using test::ProcessAlive;
using test::ReadFile;
using test::TempFolder;
using test::WaitFor;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class OrvexctrlProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::getuid() == 0)
            runAs_ = static_cast<uid_t>(40000 + ::getpid() % 20000);
        ctrlPath_ = folder_.CopyProgram(test::BinDir() + "/ORVEXCTRL", "ORVEXCTRL");
        servicePath_ = folder_.CopyProgram(test::BinDir() + "/orvex_fake_service", "ORVEX_Service");
        std::filesystem::create_directory(folder_.Path() + "xdg");
        std::filesystem::permissions(folder_.Path() + "xdg", std::filesystem::perms::owner_all);
        if (runAs_) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path()))
                ASSERT_EQ(::chown(entry.path().c_str(), runAs_, runAs_), 0);
            ASSERT_EQ(::chown(folder_.Path().c_str(), runAs_, runAs_), 0);
        }
    }

    void TearDown() override
    {
        if (ctrlPid_ > 0) {
            ::kill(ctrlPid_, SIGKILL);
            ::waitpid(ctrlPid_, nullptr, 0);
        }
        for (pid_t pid : ServicePids())
            ::kill(pid, SIGKILL);
    }

    void StartControl(const std::map<std::string, std::string>& extraEnv = {})
    {
        const std::string out = folder_.Path() + "orvexctrl.out";
        ctrlPid_ = ::fork();
        if (ctrlPid_ == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            if (runAs_ && (::setgroups(0, nullptr) != 0 || ::setgid(runAs_) != 0 || ::setuid(runAs_) != 0))
                ::_exit(126);
            if (::chdir(folder_.Path().c_str()) != 0)
                ::_exit(125);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("XDG_RUNTIME_DIR", (folder_.Path() + "xdg").c_str(), 1);
            ::setenv("HOME", folder_.Path().c_str(), 1);
            for (const auto& [name, value] : extraEnv)
                ::setenv(name.c_str(), value.c_str(), 1);
            ::execl(ctrlPath_.c_str(), ctrlPath_.c_str(), nullptr);
            ::_exit(127);
        }
        ASSERT_GT(ctrlPid_, 0);
    }

    // The stand-in services running from our folder.
    std::vector<pid_t> ServicePids() const
    {
        std::vector<pid_t> pids;
        DIR* proc = ::opendir("/proc");
        while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            char target[PATH_MAX];
            const std::string link = "/proc/" + std::string(entry->d_name) + "/exe";
            const ssize_t n = pid > 0 ? ::readlink(link.c_str(), target, sizeof target - 1) : -1;
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == servicePath_ && ProcessAlive(pid))
                pids.push_back(pid);
        }
        if (proc)
            ::closedir(proc);
        return pids;
    }

    pid_t WaitForService(std::chrono::milliseconds timeout, pid_t other = 0) const
    {
        pid_t found = 0;
        WaitFor(
            [&] {
                for (pid_t pid : ServicePids()) {
                    if (pid != other)
                        found = pid;
                }
                return found != 0;
            },
            timeout);
        return found;
    }

    std::string State() const
    {
        const std::string text = ReadFile(folder_.Path() + "ORVEXCTRL.prom");
        const std::string key = "orvexctrl_service_state{state=\"";
        const size_t start = text.find(key);
        if (start == std::string::npos)
            return {};
        const size_t end = text.find('"', start + key.size());
        return text.substr(start + key.size(), end - start - key.size());
    }

    // Waits for the state, noting every state seen on the way.
    bool WaitForState(const std::string& state, std::chrono::milliseconds timeout)
    {
        return WaitFor(
            [&] {
                const std::string now = State();
                if (!now.empty() && (seen_.empty() || seen_.back() != now))
                    seen_.push_back(now);
                return now == state;
            },
            timeout);
    }

    std::string GuardLog() const
    {
        std::string all;
        const std::string dir = folder_.Path() + "GUARDLOG";
        if (!std::filesystem::exists(dir))
            return all;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            all += Cp1251ToUtf8(ReadFile(entry.path().string()));
        return all;
    }

    bool Logged(const std::string& text) const { return GuardLog().find(" -> " + text + "\r\n") != std::string::npos; }

    // Monotonic milliseconds of the stand-in's event (word), 0 while not logged.
    int64_t EventTime(const std::string& word) const
    {
        std::istringstream lines(ReadFile(folder_.Path() + "fake_events.log"));
        std::string name;
        int64_t time = 0;
        while (lines >> name >> time) {
            if (name == word)
                return time;
        }
        return 0;
    }

    // When the control program last saw the flotation counter change: the last answer to 110
    // that differed from the answer before it (the first answer differs from 0).
    int64_t LastCounterChange() const
    {
        std::istringstream lines(ReadFile(folder_.Path() + "fake_queries.log"));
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

    TempFolder folder_{"orvexctrl-process"};
    uid_t runAs_ = 0;
    std::string ctrlPath_;
    std::string servicePath_;
    pid_t ctrlPid_ = 0;
    std::vector<std::string> seen_;
};

TEST_F(OrvexctrlProcessTest, StartsTheMissingServiceAndEndsOnShutdownSignal)
{
    // The stand-in opens its link a moment after the second check: "no link window" first.
    StartControl({{"ORVEX_FAKE_LINK_DELAY_MS", "6500"}});
    const pid_t service = WaitForService(8s);
    ASSERT_GT(service, 0) << ReadFile(folder_.Path() + "orvexctrl.out");
    EXPECT_EQ(::getsid(service), service) << "started in a session of its own";
    EXPECT_TRUE(Logged("*** Запуск службы приема ***"));
    ASSERT_TRUE(WaitForState("Выполняется нормально", 15s)) << GuardLog();
    EXPECT_EQ(seen_.front(), "Запускается");
    EXPECT_NE(std::find(seen_.begin(), seen_.end(), "Нет окна связи"), seen_.end());
    EXPECT_TRUE(Logged("!! Окно связи не найдено."));

    ::kill(ctrlPid_, SIGTERM);
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return ::waitpid(ctrlPid_, &status, WNOHANG) == ctrlPid_; }, 5s));
    ctrlPid_ = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(Logged("--> Завершение работы перед выгрузкой Windows <---"));
    EXPECT_TRUE(ProcessAlive(service)) << "the service outlives the control program";
}

TEST_F(OrvexctrlProcessTest, FrozenUnitCountersGetTheServiceKilledAndStartedAgain)
{
    StartControl();
    const pid_t first = WaitForService(8s);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForState("Выполняется нормально", 12s));

    ::kill(first, SIGUSR1); // panel threads stop; the SQL counter goes on
    ASSERT_TRUE(WaitFor([&] { return EventTime("frozen") != 0; }, 2s));
    seen_.clear();
    ASSERT_TRUE(WaitFor([&] { WaitForState("", 0ms); return !ProcessAlive(first); }, 45s)) << GuardLog();
    const int64_t killedAt = NowMs();
    const int64_t lastChange = LastCounterChange();
    ASSERT_GT(lastChange, 0);
    EXPECT_GE(killedAt - lastChange, 31'000);
    EXPECT_LE(killedAt - lastChange, 36'000);
    EXPECT_NE(std::find(seen_.begin(), seen_.end(), "Нет контроля аппаратуры"), seen_.end());
    EXPECT_TRUE(Logged("Принудительный перезапуск службы приема."));

    const pid_t second = WaitForService(8s, first);
    ASSERT_GT(second, 0);
    EXPECT_LE(NowMs() - killedAt, 7'000) << "started again at the next check";
    ASSERT_TRUE(WaitFor([&] { return !test::ProcessListed(first); }, 2s)) << "the killed service is reaped";
    const std::string log = GuardLog();
    EXPECT_LT(log.find("Принудительный перезапуск службы приема."), log.rfind("*** Запуск службы приема ***"));
}

TEST_F(OrvexctrlProcessTest, HungServiceIsReportedAsAnsweringNothing)
{
    StartControl();
    const pid_t service = WaitForService(8s);
    ASSERT_GT(service, 0);
    ASSERT_TRUE(WaitForState("Выполняется нормально", 12s));
    ::kill(service, SIGUSR2); // its main thread hangs: every query runs into the 2 s limit
    seen_.clear();
    EXPECT_TRUE(WaitForState("Нет ответов на запросы.", 30s)) << GuardLog();
    EXPECT_TRUE(ProcessAlive(service)) << "not yet killed";
    EXPECT_TRUE(ReadFile(folder_.Path() + "ORVEXCTRL.prom").find("colour=\"yellow\"") != std::string::npos);
}

} // namespace
} // namespace orvex
