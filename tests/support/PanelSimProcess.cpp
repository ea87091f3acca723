/*
 * Starts orvex-panel-sim as a child with --dir set to a fresh folder under /tmp and its output in
 * that folder's name plus ".log". It counts as ready once the simulator writes its state file, and
 * fails if the child exits first. After that it talks to the simulator only through files there:
 * lines written to control, and effects read back from state, whose leading "commands N" is
 * compared with the number sent. The destructor sends SIGTERM to that PID, waits, and removes the
 * folder and log.
 */
#include "PanelSimProcess.h"

#include "TestEnvironment.h"
#include "ChildProcess.h"
#include "TempFolder.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvex::test {

namespace {

using namespace std::chrono_literals;
// Pause between polls of the state file and of the child.
constexpr auto kPollStep = 10ms;
// Far above what an idle machine needs: the test machine may be loaded.
constexpr auto kStartLimit = 60s;

} // namespace

// Each failure sets error_ and returns, leaving ok() false.
PanelSimProcess::PanelSimProcess(const std::vector<std::string>& options)
{
    char pattern[] = "/tmp/orvex-sim-XXXXXX";
    if (!::mkdtemp(pattern)) {
        error_ = "mkdtemp failed";
        return;
    }
    dir_ = pattern;
    // Outside ctest the test programs sit beside the simulator.
    const std::string bin =
        BinDir().empty() ? std::filesystem::read_symlink("/proc/self/exe").parent_path().string() : BinDir();
    const std::string program = bin + "/orvex-panel-sim";
    ChildProcessOptions child;
    child.argv = {program, "--dir", dir_};
    child.argv.insert(child.argv.end(), options.begin(), options.end());
    const std::string log = logPath();
    child.outputFile = log;
    // A pid of 0 or less is stored as -1 so the destructor kills nothing.
    pid_ = StartChildProcess(child);
    if (pid_ <= 0) {
        pid_ = -1;
        error_ = "cannot start " + program;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(dir_ + "/state")) {
            ready_ = true;
            return;
        }
        int status = 0;
        // A child that has already exited is reaped here, and its log becomes the error text.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "orvex-panel-sim ended at start: " + ReadFileBytes(log);
            return;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    // After a time-out pid_ stays set, so the destructor still stops the child.
    error_ = "orvex-panel-sim not ready in time";
}

PanelSimProcess::~PanelSimProcess()
{
    // Only a child this object started and has not reaped is signalled.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        std::filesystem::remove(logPath(), ec);
    }
}

// Returns -1 when the state file is missing or does not start with the word "commands".
long PanelSimProcess::commandCount() const
{
    std::istringstream state(ReadFileBytes(dir_ + "/state"));
    std::string word;
    long count = -1;
    state >> word >> count;
    return word == "commands" ? count : -1;
}

bool PanelSimProcess::command(const std::string& line)
{
    // A failed open returns false without counting the line as sent.
    const int fd = ::open((dir_ + "/control").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const std::string text = line + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written)
        return false;
    // Counted only after a full write. Waiting for the count to reach sent_ means the third
    // command returns once state reports 3 or more.
    ++sent_;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (commandCount() >= sent_)
            return true;
        std::this_thread::sleep_for(kPollStep);
    }
    return false;
}

std::string PanelSimProcess::panelState(const std::string& panel) const
{
    std::istringstream state(ReadFileBytes(dir_ + "/state"));
    for (std::string line; std::getline(state, line);)
        if (line.rfind(panel + " ", 0) == 0)
            return line;
    return {};
}

bool PanelSimProcess::waitLine(const std::string& panel, bool up, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The spaces on both sides match the state word alone and not part of a fault name.
    const std::string wanted = up ? " up " : " down ";
    // Checks at least once, even with a zero limit.
    do {
        if (panelState(panel).find(wanted) != std::string::npos)
            return true;
        std::this_thread::sleep_for(kPollStep);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace orvex::test
