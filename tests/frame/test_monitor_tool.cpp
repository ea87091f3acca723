// orvex-monitor against the service's monitor socket: in this process (the socket served
// beside a line whose exchanges a thread writes), the stream printed and saved, the saved file
// shown again exactly, the trust rules both ways (a listener that is not the service, a caller
// of another user), Ctrl-C; and as a program against a running ORVEX_Service polling the
// panel simulator, with the failing line's file the service writes to SYS_LOG.

#include "AsNobody.h"
#include "AsciiFrame.h"
#include "Cp1251.h"
#include "FrameText.h"
#include "MonitorCommand.h"
#include "MonitorEndpoint.h"
#include "PanelSimProcess.h"
#include "ProcessList.h"
#include "ServiceProcess.h"
#include "TempFolder.h"
#include "TestDatabase.h"
#include "TestEnvironment.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orvex;
using namespace orvex::test;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// The ASCII request frame: its body, the checksum asciiframe::CalcCRC gives for that body, and a
// carriage return. The writer thread stores it as every record's request, and the tests look for
// its first bytes as hex and, in the text view, for the whole frame with its checksum.
const std::string kRequest = "/02RW007810" + asciiframe::CalcCRC("02RW007810") + "\r";

// File name of this test's own executable, taken through ProgramFileOf for the current pid.
// Trusting() sets it as the trusted program name, so that the monitor accepts this process as the
// socket's holder.
std::string ThisProgramName()
{
    return fs::path(ProgramFileOf(::getpid())).filename().string();
}

// A line whose exchanges a thread writes every 10 ms, served on a monitor socket of its own.
class MonitorSocket : public ::testing::Test {
protected:
    // The endpoint name is made from the pid, so each test process gets its own. It is put in
    // ORVEX_LINK_ENDPOINT before the endpoint is built, and TearDown removes it again.
    void SetUp() override
    {
        base_ = "orvex-test-monitor-" + std::to_string(::getpid());
        ::setenv("ORVEX_LINK_ENDPOINT", base_.c_str(), 1);
        // The endpoint finds a line's ring through this lookup into rings_, which the writer
        // thread keeps filling while the socket is served.
        endpoint_ = std::make_unique<MonitorEndpoint>(
            [this](const std::string& line) -> const FrameRing* { return rings_.Find(line); },
            MonitorEndpointName(::getuid()));
        // If the socket cannot be served, the fixture stops the test here, and LastError tells
        // why.
        ASSERT_TRUE(endpoint_->Start()) << endpoint_->LastError();
        writer_ = std::thread([this] {
            // The loop runs until TearDown sets stop_. The counter i numbers the records, and it
            // also feeds the outcome, the reply time and the annotated value.
            for (int i = 0; !stop_; ++i) {
                FrameRecord record;
                record.protocol = FrameProtocol::Ascii;
                record.timeUs = WallClockMicroseconds();
                const std::string request = kRequest;
                record.SetRequest({reinterpret_cast<const uint8_t*>(request.data()), request.size()});
                // Every fifth record (i = 4, 9, 14, …) has no answer and no reply. All the others
                // are good, which gives the printed stream both "хорошо" and "нет ответа".
                record.outcome = i % 5 == 4 ? FrameOutcome::NoAnswer : FrameOutcome::Good;
                record.accepted = record.outcome == FrameOutcome::Good;
                if (record.accepted) {
                    const std::string reply = "/A00000001" + asciiframe::CalcCRC("00000001") + "\r";
                    record.SetReply({reinterpret_cast<const uint8_t*>(reply.data()), reply.size()});
                    // The reply time grows by one with each record, for example 20004 for i = 4 if
                    // that record had been good.
                    record.replyUs = 20000 + i;
                }
                // Push returns the record's sequence number, and Annotate uses it to attach the
                // TPST_1 value to that same record. Only good records get a value, and the first
                // test looks for "хорошо  TPST_1 ".
                const uint64_t seq = rings_.Line(2).Push(record);
                const FrameValue value = FrameValue::Make("TPST_1", i, i * 0.5);
                if (record.accepted)
                    rings_.Line(2).Annotate(seq, {&value, 1});
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    void TearDown() override
    {
        // stop_ is set first, so the loop ends within one 10 ms sleep. The join comes before the
        // endpoint goes, so nothing is pushed to a ring while the socket is being closed.
        stop_ = true;
        if (writer_.joinable())
            writer_.join();
        endpoint_.reset();
        ::unsetenv("ORVEX_LINK_ENDPOINT");
    }

    // Runs the monitor command in this process and collects its two streams into strings. In these
    // tests, status 0 means success, 1 means a failure at run time, and 2 means wrong use.
    int Run(const std::vector<std::string>& args, std::string& out, std::string& err, const std::atomic<bool>& stop,
            const MonitorOptions& options)
    {
        std::ostringstream o;
        std::ostringstream e;
        const int status = RunMonitorCommand(args, o, e, stop, options);
        out = o.str();
        err = e.str();
        return status;
    }

    // Options that name this test program as the trusted listener. With default MonitorOptions the
    // monitor refuses the socket, as AListenerThatIsNotTheServiceIsNotBelieved shows.
    MonitorOptions Trusting() const
    {
        MonitorOptions options;
        options.trustedProgramName = ThisProgramName();
        return options;
    }

    std::string base_;
    // The rings are shared between the writer thread, which pushes and annotates, and the
    // endpoint, which serves them through the lookup.
    LineRings rings_;
    std::unique_ptr<MonitorEndpoint> endpoint_;
    // The flag is atomic because the main thread sets it and the writer thread reads it.
    std::atomic<bool> stop_{false};
    std::thread writer_;
    // Holds the saved frame files. Its Path() ends in a separator, so file names are appended to
    // it directly.
    TempFolder folder_;
};

// A one-second watch of puo2 is saved. The saved file is then shown again, first as the same
// output and then as a text view with checked checksums. Finally one damaged line is appended, and
// the file is shown once more.
TEST_F(MonitorSocket, PrintsTheLiveExchangesAndTheSavedFileShowsThemAgain)
{
    const std::string saved = folder_.Path() + "puo2.frames";
    std::string out;
    std::string err;
    const std::atomic<bool> never{false};
    // A watch of one second is saved to the file. The endpoint counts exactly one served
    // connection.
    ASSERT_EQ(Run({"puo2", "--seconds", "1", "--save", saved}, out, err, never, Trusting()), 0) << err;
    EXPECT_NE(out.find(" puo2 → 2F 30 32 52 57"), std::string::npos) << out;
    EXPECT_NE(out.find("хорошо  TPST_1 "), std::string::npos) << out;
    EXPECT_NE(out.find("нет ответа"), std::string::npos) << out;
    EXPECT_EQ(endpoint_->ServedCount(), 1u);

    std::string again;
    ASSERT_EQ(Run({"--read", saved}, again, err, never, Trusting()), 0) << err;
    // Reading the saved file prints byte for byte what the live watch printed.
    EXPECT_EQ(again, out);
    // The text view: the ASCII lines with their checksums checked.
    ASSERT_EQ(Run({"--read", saved, "--text"}, again, err, never, Trusting()), 0) << err;
    EXPECT_NE(again.find("/02RW007810" + asciiframe::CalcCRC("02RW007810") + "<CR>  [КС " +
                         asciiframe::CalcCRC("02RW007810") + " верна]"),
              std::string::npos)
        << again;

    // A damaged line is named and the rest still shown.
    std::ofstream(saved, std::ios::app) << "12\tbroken\n";
    // The appended malformed line makes the read exit with 1 and name the damaged line on stderr.
    // The lines before it are still shown unchanged.
    EXPECT_EQ(Run({"--read", saved}, again, err, never, Trusting()), 1);
    EXPECT_NE(err.find("damaged line"), std::string::npos);
    EXPECT_EQ(again, out);
}

TEST_F(MonitorSocket, WrongUseAndUnknownLinesAreRefused)
{
    std::string out;
    std::string err;
    const std::atomic<bool> never{false};
    // No arguments, an unknown line name and a zero watch time are errors of use and give status
    // 2. An absent file and a file that is not a saved frame file give status 1.
    EXPECT_EQ(Run({}, out, err, never, Trusting()), 2);
    EXPECT_EQ(Run({"puo7"}, out, err, never, Trusting()), 2);
    EXPECT_EQ(Run({"puf", "--seconds", "0"}, out, err, never, Trusting()), 2);
    EXPECT_EQ(Run({"--read", folder_.Path() + "absent"}, out, err, never, Trusting()), 1);
    std::ofstream(folder_.Path() + "other") << "not frames\n";
    EXPECT_EQ(Run({"--read", folder_.Path() + "other"}, out, err, never, Trusting()), 1);
    EXPECT_NE(err.find("not a saved frame file"), std::string::npos);
}

TEST_F(MonitorSocket, CtrlCEndsTheWatchWithStatusZero)
{
    // After 500 ms a second thread sets the stop flag, in the way Ctrl-C would. Without --seconds
    // the watch runs until that flag is set.
    std::atomic<bool> stop{false};
    std::thread interrupt([&] {
        std::this_thread::sleep_for(500ms);
        stop = true;
    });
    std::string out;
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run({"puo2"}, out, err, stop, Trusting()), 0) << err;
    interrupt.join();
    // The 5 s bound checks that the flag ended the watch and not some long timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(out.find(" puo2 → "), std::string::npos);
}

TEST_F(MonitorSocket, AListenerThatIsNotTheServiceIsNotBelieved)
{
    std::string out;
    std::string err;
    const std::atomic<bool> never{false};
    // This test program holds the socket, not ORVEX_Service.
    EXPECT_EQ(Run({"puo2", "--seconds", "1"}, out, err, never, MonitorOptions{}), 1);
    EXPECT_NE(err.find("not the service's"), std::string::npos) << err;
    EXPECT_EQ(endpoint_->ServedCount(), 0u);
    // No socket at all.
    endpoint_->Stop();
    // Once the endpoint is stopped there is no socket at all, and the monitor reports that no
    // service answers.
    EXPECT_EQ(Run({"puo2", "--seconds", "1"}, out, err, never, Trusting()), 1);
    EXPECT_NE(err.find("no service answers"), std::string::npos) << err;
}

TEST_F(MonitorSocket, ACallerOfAnotherUserIsClosedUnanswered)
{
    // Acting as another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const MonitorOptions options = Trusting();
    // The command runs inside AsNobody, and the lambda returns 0 only when the command exits with
    // 1, says "refused this user" and prints nothing on stdout. On the endpoint's side, one
    // refusal is counted and nothing is served.
    const int status = AsNobody([&options] {
        std::ostringstream out;
        std::ostringstream err;
        const std::atomic<bool> never{false};
        const int result = RunMonitorCommand({"puo2", "--seconds", "1"}, out, err, never, options);
        const bool refused = err.str().find("refused this user") != std::string::npos && out.str().empty();
        return result == 1 && refused ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(endpoint_->RefusedCount(), 1u);
    EXPECT_EQ(endpoint_->ServedCount(), 0u);
}

// ---------------------------------------------------------------- the program and the service

// Runs a program with the service's endpoint in the environment; its output and exit status.
int RunProgram(const std::vector<std::string>& args, std::string& out, bool asNobody = false)
{
    // The child's stdout and stderr both go into one pipe. The parent reads the pipe until end of
    // file, then waits for the child. The result is the child's exit code, or -1 if the child did
    // not exit normally. The child exits with 99 if it cannot switch user and with 98 if execv
    // fails.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    // Named after this process: taken before the fork.
    const std::string endpoint = ServiceProcess::EndpointName();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        // The group is set before the user, because after setuid to kNobody the process could no
        // longer change its group.
        if (asNobody && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(99);
        ::setenv("ORVEX_LINK_ENDPOINT", endpoint.c_str(), 1);
        // argv[0] is the program path itself, which is also what execv is given. The argument
        // strings stay alive until execv, because args belongs to the caller.
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(98);
    }
    ::close(pipeFds[1]);
    char buffer[4096];
    ssize_t n = 0;
    // Reading stops when read returns 0 (all write ends closed) or a negative value (an error).
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The schema is rebuilt in a fresh orvex database, and the simulator serves only puo2. The other
// five units point at paths that do not exist. The service is started, and the test watches
// through the real orvex-monitor program: first as this user, then as nobody, and then it reads
// the file the service wrote when the panel fell silent.
TEST(MonitorProgram, ShowsTheExchangesOfARunningServiceAndItsFailingLineFile)
{
    const std::string service = BinDir() + "/ORVEX_Service";
    const std::string monitor = BinDir() + "/orvex-monitor";
    if (!fs::exists(service) || !fs::exists(monitor))
        GTEST_SKIP() << "programs not built";
    ORVEX_REQUIRE_TEST_SERVER();
    const std::string client = "mariadb --no-defaults " + TestDbClientArguments();
    // The database is dropped and the schema loaded again, so each run starts from an empty orvex
    // database.
    ASSERT_EQ(std::system((client + " -e 'drop database if exists orvex'").c_str()), 0);
    ASSERT_EQ(std::system((client + " < " + SourceDir() + "/db/orvex.sql").c_str()), 0);

    PanelSimProcess simulator({"--panels", "puo2", "--seed", "3"});
    ASSERT_TRUE(simulator.ok()) << simulator.error();
    TempFolder folder;
    // The folder path is passed without its trailing separator.
    ServiceProcess process(service, folder.Path().substr(0, folder.Path().size() - 1));
    WriteIni(process.Folder() + "/ORVEX_Service.INI",
             "[MySQL]\r\nHostName=" + TestDbHost() + "\r\nLogin=" + TestDbUser() + "\r\n[main]\r\nAutoStart=1\r\n");
    WriteIni(process.Folder() + "/puo2.INI",
             "[main]\r\nPUO_index=2\r\nSQL_prefix=pu2\r\nPortName=" + simulator.link("puo2") + "\r\n");
    // These units point at files that do not exist, so only puo2 exchanges anything.
    for (const char* unit : {"puf", "puo1", "puo3", "pug", "pkn"})
        WriteIni(process.Folder() + "/" + unit + ".INI",
                 "[main]\r\nPortName=" + process.Folder() + "/absent-" + unit + "\r\n");
    const pid_t pid = process.Start();
    ASSERT_GT(pid, 0);

    // The jig panel starts some 15 s after the service; then every cycle is one exchange.
    std::string out;
    // Two-second watches are repeated for up to 90 s, until one exits with 0 and shows a good
    // exchange.
    ASSERT_TRUE(WaitFor(
        [&] {
            out.clear();
            return RunProgram({monitor, "puo2", "--seconds", "2"}, out) == 0 && out.find("хорошо") != std::string::npos;
        },
        90s))
        << out;
    EXPECT_NE(out.find(" puo2 → 2F 30 31 52 57 30 30 37 38 31 30"), std::string::npos) << out; // "/01RW007810"
    EXPECT_NE(out.find("TPST_1 "), std::string::npos) << out;
    EXPECT_NE(out.find("PLOW "), std::string::npos) << out;

    // Another user is refused by the service.
    std::string refused;
    // The child switches to nobody before it runs the monitor. The service refuses it: exit status
    // 1, the refusal text, and no exchange lines.
    EXPECT_EQ(RunProgram({monitor, "puo2", "--seconds", "2"}, refused, true), 1);
    EXPECT_NE(refused.find("refused this user"), std::string::npos) << refused;
    EXPECT_EQ(refused.find(" puo2 → "), std::string::npos) << refused;

    // The panel falls silent: the service writes the line's last exchanges beside its day logs.
    ASSERT_TRUE(simulator.command("puo2 silence"));
    std::string dump;
    // The SYS_LOG folder is scanned for up to 30 s, until a file whose name ends in _puo2.frames
    // appears there.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& entry : fs::directory_iterator(process.Folder() + "/SYS_LOG"))
                if (entry.path().string().ends_with("_puo2.frames"))
                    dump = entry.path().string();
            return !dump.empty();
        },
        30s));
    std::string shown;
    // The dump holds both good exchanges and unanswered ones, and the day log names the line's
    // broken exchange.
    EXPECT_EQ(RunProgram({monitor, "--read", dump}, shown), 0) << shown;
    EXPECT_NE(shown.find("хорошо"), std::string::npos) << shown;
    EXPECT_NE(shown.find("нет ответа"), std::string::npos) << shown;
    EXPECT_NE(ReadDayLog(process.Folder(), "SYS_LOG").find("Линия puo2: обмен нарушен"), std::string::npos);

    ::kill(pid, SIGTERM);
    int status = -1;
    ASSERT_TRUE(ServiceProcess::WaitExit(pid, 20000, status));
}

} // namespace
