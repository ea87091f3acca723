// ORVEX_Service as a process: the single-instance rule, the link endpoint asked from this
// process, running without a database (retrying every 10 s), the forced shutdown on SIGTERM,
// and a jig panel polled from the panel simulator with the counters read over the link.

#include "Cp1251.h"
#include "LinkClient.h"
#include "PanelSimProcess.h"
#include "ProcessList.h"
#include "ServiceProcess.h"
#include "TempFolder.h"
#include "TestDatabase.h"
#include "TestEnvironment.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orvex;
using namespace orvex::test;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// Far above what an idle service needs: the machine may be loaded.
constexpr int kLinkTimeoutMs = 5000;

// The program file of the service under test: the client trusts only it.
std::string& ServicePath()
{
    static std::string path;
    return path;
}

LinkAnswer Ask(int32_t code, int timeoutMs = kLinkTimeoutMs)
{
    return LinkClient(ServiceProcess::EndpointName(), ServicePath()).AskLinkCounter(code, timeoutMs);
}

bool LinkAnswers()
{
    return Ask(170).result == LinkResult::Answered;
}

// A TCP port that accepts and drops every connection, noting when each came: a database server
// that never lets the service in.
class RefusingServer {
public:
    RefusingServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~RefusingServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }
    std::vector<std::chrono::steady_clock::time_point> Attempts() const
    {
        std::lock_guard lock(mutex_);
        return attempts_;
    }

private:
    void Serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            {
                std::lock_guard lock(mutex_);
                attempts_.push_back(std::chrono::steady_clock::now());
            }
            ::close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> attempts_;
};

class ServiceProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string program = BinDir() + "/ORVEX_Service";
        if (!fs::exists(program))
            GTEST_SKIP() << "no program at " << program;
        service_ = std::make_unique<ServiceProcess>(program, folder_.Path().substr(0, folder_.Path().size() - 1));
        ServicePath() = service_->Path();
    }

    std::string Folder() const { return service_->Folder(); }

    TempFolder folder_;
    std::unique_ptr<ServiceProcess> service_;
};

TEST_F(ServiceProgram, ASecondInstanceEndsAtOnceAndLeavesTheFirstAlone)
{
    RefusingServer database;
    WriteIni(Folder() + "/ORVEX_Service.INI",
             "[MySQL]\r\nHostName=127.0.0.1:" + std::to_string(database.Port()) + "\r\n[main]\r\nAutoStart=0\r\n");
    const pid_t first = service_->Start();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor(LinkAnswers, 30s));
    const pid_t second = service_->Start();
    ASSERT_GT(second, 0);
    int status = -1;
    ASSERT_TRUE(ServiceProcess::WaitExit(second, 20000, status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(ServiceProcess::Alive(first));
    EXPECT_TRUE(LinkAnswers());
    ::kill(first, SIGTERM);
    ASSERT_TRUE(ServiceProcess::WaitExit(first, 20000, status));
}

TEST_F(ServiceProgram, WithoutADatabaseItRetriesEveryTenSecondsAnswersTheLinkAndEndsCleanlyOnSigterm)
{
    RefusingServer database;
    ASSERT_GT(database.Port(), 0);
    WriteIni(Folder() + "/ORVEX_Service.INI", "[MySQL]\r\nHostName=127.0.0.1:" + std::to_string(database.Port()) +
                                                  "\r\nLogin=root\r\n[main]\r\nAutoStart=1\r\nAutoHide=1\r\n");
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = service_->Start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor(LinkAnswers, 30s));

    // Codes outside the table, and the statement count that does not move without a database.
    for (int32_t code : {100, 0, 999}) {
        const LinkAnswer answer = Ask(code);
        EXPECT_EQ(answer.result, LinkResult::Answered) << code;
        EXPECT_EQ(answer.value, 2009) << code;
    }
    const LinkAnswer count1 = Ask(170);
    const LinkAnswer count2 = Ask(170);
    EXPECT_EQ(count1.result, LinkResult::Answered);
    EXPECT_EQ(count1.value, count2.value);
    EXPECT_EQ(Ask(130).value, 0);

    // A main thread that does not run answers nothing within the client's limit.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    EXPECT_EQ(Ask(170, 300).result, LinkResult::NoAnswer);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(WaitFor(LinkAnswers, 30s));

    // Connection attempts every 10 s, the first 10 s after the start: never sooner (a coarse
    // timer may fire a little early), and the next one not left out (a late one on a loaded
    // machine is no fault).
    ASSERT_TRUE(WaitFor([&] { return database.Attempts().size() >= 2; }, 60s));
    const auto attempts = database.Attempts();
    const auto first = std::chrono::duration_cast<std::chrono::milliseconds>(attempts[0] - started).count();
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(attempts[1] - attempts[0]).count();
    EXPECT_GE(first, 9000);
    EXPECT_GE(gap, 9000);
    EXPECT_LT(gap, 20000);
    EXPECT_TRUE(ServiceProcess::Alive(pid));

    // AutoHide and AutoStart wait for a connection: nothing ran.
    const std::string status = ReadDayLog(Folder(), "SYS_LOG");
    EXPECT_EQ(status.find("## Скрытый режим ##"), std::string::npos);
    EXPECT_EQ(status.find("Запуск приема данных"), std::string::npos);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int exitStatus = -1;
    ASSERT_TRUE(ServiceProcess::WaitExit(pid, 20000, exitStatus));
    EXPECT_TRUE(WIFEXITED(exitStatus));
    EXPECT_EQ(WEXITSTATUS(exitStatus), 0);
    const std::string log = ReadDayLog(Folder(), "SYS_LOG");
    EXPECT_NE(log.find("\n--> Завершение работы перед выгрузкой Windows <---\r\n"), std::string::npos) << log;
    // The settings were saved: every key is in the file now, the unit files too.
    std::ifstream settings(Folder() + "/ORVEX_Service.INI", std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    for (const char* key : {"Password=", "SaveLogFlag=", "DatabaseSize=", "AutoHide=1"})
        EXPECT_NE(saved.find(key), std::string::npos) << key;
    for (const char* unit : {"puf.INI", "puo1.INI", "puo2.INI", "puo3.INI", "pug.INI", "pkn.INI"})
        EXPECT_TRUE(fs::exists(Folder() + "/" + unit)) << unit;
}

// ---------------------------------------------------------------- with the database and a panel

TEST_F(ServiceProgram, JigPanelCountersAnswerOverTheLinkOnceItPolls)
{
    // The service uses the database "orvex": only on the marked test server.
    ORVEX_REQUIRE_TEST_SERVER();
    const std::string client = "mariadb --no-defaults " + TestDbClientArguments();
    ASSERT_EQ(std::system((client + " -e 'drop database if exists orvex'").c_str()), 0);
    ASSERT_EQ(std::system((client + " < " + SourceDir() + "/db/orvex.sql").c_str()), 0);

    PanelSimProcess simulator({"--panels", "puo2", "--seed", "3"});
    ASSERT_TRUE(simulator.ok()) << simulator.error();
    const std::string tty = simulator.dir();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(tty + "/puo2"); }, 30s));
    WriteIni(Folder() + "/ORVEX_Service.INI",
             "[MySQL]\r\nHostName=" + TestDbHost() + "\r\nLogin=" + TestDbUser() + "\r\n[main]\r\nAutoStart=1\r\n");
    WriteIni(Folder() + "/puo2.INI", "[main]\r\nPUO_index=2\r\nSQL_prefix=pu2\r\nPortName=" + tty + "/puo2\r\n");
    // The other panels are not there: their ports do not exist.
    for (const char* unit : {"puf", "puo1", "puo3", "pug", "pkn"})
        WriteIni(Folder() + "/" + unit + ".INI", "[main]\r\nPortName=" + Folder() + "/absent-" + unit + "\r\n");

    const pid_t pid = service_->Start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor(LinkAnswers, 30s));
    EXPECT_EQ(Ask(130).value, 0);
    // Jig panel 2 starts at step 7, about 15 s after the start.
    ASSERT_TRUE(WaitFor([] { return Ask(130).value >= 3; }, 90s));
    const int32_t before = Ask(130).value;
    ASSERT_TRUE(WaitFor([&] { return Ask(130).value > before; }, 30s));
    // The jig's state and minute statements are being executed.
    ASSERT_TRUE(WaitFor([] { return Ask(170).value > 0; }, 30s));
    ::kill(pid, SIGTERM);
    int status = -1;
    ASSERT_TRUE(ServiceProcess::WaitExit(pid, 20000, status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
