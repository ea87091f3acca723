/*
 * Runs copies of the service under test. The constructor copies the program into the given folder
 * and makes an owner-only runtime folder beside it. Start launches a copy offscreen, passes it
 * that runtime folder and the chosen endpoint in its environment, appends its output to stderr.log
 * and records its PID. The destructor kills any recorded PID that still runs and reaps each one.
 * The free helpers read today's day log and write INI text in code page 1251, and give the minute
 * of a time as minute-table text.
 */
#include "ServiceProcess.h"

#include "ChildProcess.h"
#include "Clock.h"
#include "Cp1251.h"
#include "DateTime.h"
#include "TempFolder.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvex::test {

namespace fs = std::filesystem;

ServiceProcess::ServiceProcess(const std::string& program, const std::string& folder)
    : folder_(folder),
      path_(folder + "/ORVEX_Service")
{
    // Overwriting lets a rerun in the same folder replace a copy left behind by an earlier run.
    fs::copy_file(program, path_, fs::copy_options::overwrite_existing);
    // owner_all sets rwx for the owner only, which gives the copied file its execute bit.
    fs::permissions(path_, fs::perms::owner_all);
    fs::create_directories(folder_ + "/runtime");
    // This folder reaches the child as XDG_RUNTIME_DIR, with access limited to the owner (0700).
    fs::permissions(folder_ + "/runtime", fs::perms::owner_all);
}

ServiceProcess::~ServiceProcess()
{
    // A zombie fails Alive and so is not signalled, but waitpid still runs for it and reaps it
    // along with every killed process.
    for (pid_t pid : started_) {
        if (Alive(pid))
            ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

pid_t ServiceProcess::Start()
{
    ChildProcessOptions options;
    options.argv = {path_};
    options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                   {"ORVEX_LINK_ENDPOINT", endpoint_},
                   {"XDG_RUNTIME_DIR", folder_ + "/runtime"}};
    options.outputFile = folder_ + "/stderr.log";
    // Appending keeps the output of every Start in one log, instead of each start truncating the
    // last.
    options.appendOutput = true;
    const pid_t pid = StartChildProcess(options);
    // A failed start (-1) is kept out of started_, because waitpid(-1) in the destructor would
    // wait for any child.
    if (pid > 0)
        started_.push_back(pid);
    return pid;
}

std::string ServiceProcess::EndpointName()
{
    // The test program's own PID keeps endpoints of test programs that run at once apart.
    return "orvex-test-service-" + std::to_string(::getpid());
}

bool ServiceProcess::WaitExit(pid_t pid, int timeoutMs, int& status)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // With WNOHANG, waitpid returns 0 while the child runs and returns a negative value if pid
        // is no child of this process or was already reaped, which ends the wait at once.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0)
            return false;
        // With a 20 ms poll, a 100 ms timeout checks about five times before it gives up.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool ServiceProcess::Alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // The process name sits in parentheses and may itself hold spaces or ')', so the last ')' is
    // searched for; the state letter comes two characters after it.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The file is folder/folderName/<yyyy_mm_dd>.log, dated by the default clock's current time.
std::string ReadDayLog(const std::string& folder, const std::string& folderName)
{
    const std::string path =
        folder + "/" + folderName + "/" + FormatDateTime("yyyy_mm_dd", DefaultClock().Now()) + ".log";
    return Cp1251ToUtf8(ReadFileBytes(path));
}

void WriteIni(const std::string& path, const std::string& utf8)
{
    // Binary mode keeps line ends as given, and the temporary stream flushes and closes at the end
    // of the statement.
    std::ofstream(path, std::ios::binary) << Utf8ToCp1251(utf8);
}

std::string MinuteOf(std::time_t t)
{
    char text[32];
    std::tm local{};
    ::localtime_r(&t, &local);
    // Seconds are written as 00, so every t inside one minute gives the same text; the 32-byte
    // buffer holds the 19 characters and the NUL.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:00", &local);
    return text;
}

} // namespace orvex::test
