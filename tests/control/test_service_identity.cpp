// The real service as a process, run offscreen as a user of its own from a temporary folder,
// with a copy of the same program file started first from another folder: the copy is another
// program. It holds the endpoint name first, so the service names it as the holder and binds
// once it has gone. Also: the single-instance rule for the same file, SIGPIPE ignored.

#include "ControlProgramFixture.h"
#include "LinkClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orvex {
namespace {

using namespace std::chrono_literals;
using test::ProcessAlive;
using test::ReadFileBytes;
using test::WaitFor;

constexpr unsigned long long kSigPipeBit = 1ULL << (SIGPIPE - 1);

class ServiceIdentityTest : public test::ControlProgramTest {
protected:
    void SetUp() override
    {
        const std::string service = test::BinDir() + "/ORVEX_Service";
        if (!std::filesystem::exists(service))
            GTEST_SKIP() << "the service is not built";
        if (::getuid() != 0)
            GTEST_SKIP() << test::MissingNeed("root", "run the services as a user of their own");
        PrepareFolder(service);
        copyPath_ = elsewhere_.CopyProgram(service, "ORVEX_Service");
        for (const std::string& folder : {folder_.Path(), elsewhere_.Path()})
            WriteSettings(folder);
        GiveFolderAway();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(elsewhere_.Path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), runAs_, runAs_), 0);
        ASSERT_EQ(::chown(elsewhere_.Path().c_str(), runAs_, runAs_), 0);
    }

    void TearDown() override
    {
        for (pid_t pid : started_) {
            test::KillStarted(pid);
            ::waitpid(pid, nullptr, 0);
        }
        ControlProgramTest::TearDown();
    }

    // No database to reach (a closed port) and nothing to start.
    static void WriteSettings(const std::string& folder)
    {
        std::ofstream(folder + "ORVEX_Service.INI", std::ios::binary)
            << "[MySQL]\r\nHostName=127.0.0.1:1\r\nLogin=nobody\r\n[main]\r\nAutoStart=0\r\n";
    }

    pid_t StartService(const std::string& path, const std::string& outName)
    {
        const pid_t pid = Spawn({path}, outName);
        started_.push_back(pid);
        return pid;
    }

    // Running past its start: its status file is being written.
    static bool Started(pid_t pid, const std::string& folder)
    {
        return ProcessAlive(pid) && std::filesystem::exists(folder + "ORVEX_Service.prom");
    }

    static std::string SysLog(const std::string& folder)
    {
        std::string all;
        if (!std::filesystem::exists(folder + "SYS_LOG"))
            return all;
        for (const auto& entry : std::filesystem::directory_iterator(folder + "SYS_LOG"))
            all += Cp1251ToUtf8(ReadFileBytes(entry.path().string()));
        return all;
    }

    // Asks the user's endpoint, as that user, trusting only the service in our folder.
    LinkAnswer AskAsServiceUser(int32_t code) const
    {
        int channel[2];
        if (::pipe(channel) != 0)
            return {};
        const std::string endpoint = EndpointName(); // of this process, not of the child
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(channel[0]);
            if (::setgid(runAs_) != 0 || ::setuid(runAs_) != 0)
                ::_exit(1);
            const LinkAnswer answer = LinkClient(endpoint, servicePath_).AskLinkCounter(code, 5000);
            ::_exit(::write(channel[1], &answer, sizeof answer) == sizeof answer ? 0 : 1);
        }
        ::close(channel[1]);
        LinkAnswer answer;
        if (::read(channel[0], &answer, sizeof answer) != sizeof answer)
            answer = {};
        ::close(channel[0]);
        ::waitpid(pid, nullptr, 0);
        return answer;
    }

    test::TempFolder elsewhere_{"orvex-service-elsewhere"};
    std::string copyPath_;
    std::vector<pid_t> started_;
};

unsigned long long IgnoredSignals(pid_t pid)
{
    std::istringstream status(ReadFileBytes("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

TEST_F(ServiceIdentityTest, CopyElsewhereIsAnotherProgramAndItsEndpointNameIsFreedLater)
{
    const pid_t copy = StartService(copyPath_, "copy.out");
    ASSERT_TRUE(WaitFor([&] { return Started(copy, elsewhere_.Path()); }, 30s))
        << ReadFileBytes(folder_.Path() + "copy.out");

    // The same file name runs already, but from another folder: this start goes on.
    const pid_t service = StartService(servicePath_, "service.out");
    WaitFor([&] { return Started(service, folder_.Path()) || !ProcessAlive(service); }, 30s);
    ASSERT_TRUE(Started(service, folder_.Path())) << "ended as a second instance?\n"
                                                  << ReadFileBytes(folder_.Path() + "service.out");
    EXPECT_NE(IgnoredSignals(service) & kSigPipeBit, 0u) << "SIGPIPE is ignored";

    // The copy holds the endpoint name: named with its user and process in the service's log.
    const std::string holder = "Окно связи не создано, имя " + EndpointName() + " занято: пользователь " +
                               std::to_string(runAs_) + ", процесс " + std::to_string(copy) + " (ORVEX_Service) " +
                               copyPath_;
    ASSERT_TRUE(WaitFor([&] { return SysLog(folder_.Path()).find(holder) != std::string::npos; }, 10s))
        << SysLog(folder_.Path());
    EXPECT_EQ(AskAsServiceUser(170).result, LinkResult::NotFound) << "the copy is not trusted";

    // A second start of the same program file ends at once, without a window.
    const pid_t second = StartService(servicePath_, "second.out");
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return ::waitpid(second, &status, WNOHANG) == second; }, 20s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Once the copy has gone, the service binds its endpoint on a refresh tick.
    ::kill(copy, SIGKILL);
    ::waitpid(copy, nullptr, 0);
    EXPECT_TRUE(WaitFor(
        [&] {
            const LinkAnswer answer = AskAsServiceUser(999);
            return answer.result == LinkResult::Answered && answer.value == 2009;
        },
        10s));
    EXPECT_TRUE(WaitFor([&] { return SysLog(folder_.Path()).find("Окно связи создано: ") != std::string::npos; }, 10s));
    EXPECT_TRUE(ProcessAlive(service));
}

} // namespace
} // namespace orvex
