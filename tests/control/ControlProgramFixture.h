#pragma once
// The real control program run offscreen from a temporary folder, with a service program beside
// it under the name ORVEX_Service. When the tests run as root, everything they start runs as a
// user of its own, so that no other ORVEX_Service on this machine is counted, asked or killed.
// Only the processes started here are stopped, by PID.

#include "ChildProcess.h"
#include "Cp1251.h"
#include "ProcessFixture.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvex::test {

inline int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class ControlProgramTest : public ::testing::Test {
protected:
    // Copies ORVEXCTRL, and serviceProgram under the name ORVEX_Service into the folder.
    void PrepareFolder(const std::string& serviceProgram)
    {
        if (::getuid() == 0)
            runAs_ = static_cast<uid_t>(40000 + ::getpid() % 20000);
        ctrlPath_ = folder_.CopyProgram(BinDir() + "/ORVEXCTRL", "ORVEXCTRL");
        servicePath_ = folder_.CopyProgram(serviceProgram, "ORVEX_Service");
        std::filesystem::create_directory(folder_.Path() + "xdg");
        std::filesystem::permissions(folder_.Path() + "xdg", std::filesystem::perms::owner_all);
        GiveFolderAway();
    }

    // Hands every file of the folder to the user the programs run as; again after adding files.
    void GiveFolderAway() const
    {
        if (!runAs_)
            return;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), runAs_, runAs_), 0) << entry.path();
        ASSERT_EQ(::chown(folder_.Path().c_str(), runAs_, runAs_), 0);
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

    // Starts argv[0] in the folder as the test's user with its output in outName; its PID.
    pid_t Spawn(const std::vector<std::string>& argv, const std::string& outName,
                const std::map<std::string, std::string>& extraEnv = {}) const
    {
        ChildProcessOptions options;
        options.argv = argv;
        options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                       {"XDG_RUNTIME_DIR", folder_.Path() + "xdg"},
                       {"HOME", folder_.Path()},
                       {"ORVEX_LINK_ENDPOINT", EndpointName()}}; // of this process, not of the child
        for (const auto& [name, value] : extraEnv)
            options.env[name] = value;
        options.outputFile = folder_.Path() + outName;
        options.outputToo = true;
        options.workingFolder = folder_.Path();
        options.runAs = runAs_;
        const pid_t pid = StartChildProcess(options);
        return pid;
    }

    void StartControl(const std::map<std::string, std::string>& extraEnv = {})
    {
        ctrlPid_ = Spawn({ctrlPath_}, "orvexctrl.out", extraEnv);
        ASSERT_GT(ctrlPid_, 0);
    }

    // The services running from our folder.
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

    // Waits for a service from our folder other than other; its PID, or 0.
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

    // The link endpoint of the programs started here, never the user's own.
    std::string EndpointName() const { return "orvex-test-ctrl-" + std::to_string(::getpid()); }

    // The state text in the control program's status file.
    std::string State() const
    {
        const std::string text = ReadFileBytes(folder_.Path() + "ORVEXCTRL.prom");
        const std::string key = "orvexctrl_service_state{state=\"";
        const size_t start = text.find(key);
        if (start == std::string::npos)
            return {};
        const size_t end = text.find('"', start + key.size());
        return text.substr(start + key.size(), end - start - key.size());
    }

    // The state now, noted when it differs from the last one seen.
    std::string NoteState()
    {
        const std::string now = State();
        if (!now.empty() && (seen_.empty() || seen_.back() != now))
            seen_.push_back(now);
        return now;
    }

    // Waits for the state, noting every state seen on the way.
    bool WaitForState(const std::string& state, std::chrono::milliseconds timeout)
    {
        return WaitFor([&] { return NoteState() == state; }, timeout);
    }

    bool Seen(const std::string& state) const { return std::find(seen_.begin(), seen_.end(), state) != seen_.end(); }

    std::string GuardLog() const
    {
        std::string all;
        const std::string dir = folder_.Path() + "GUARDLOG";
        if (!std::filesystem::exists(dir))
            return all;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            all += Cp1251ToUtf8(ReadFileBytes(entry.path().string()));
        return all;
    }

    // The moments (seconds since the epoch, as stamped in GUARDLOG) of the lines " -> text", in
    // order: the control program's own record of when it acted.
    std::vector<int64_t> LoggedAt(const std::string& text) const
    {
        std::vector<int64_t> moments;
        std::istringstream lines(GuardLog());
        const std::string tail = " -> " + text + "\r";
        for (std::string line; std::getline(lines, line);) {
            std::tm stamp{};
            if (!line.ends_with(tail) || ::strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &stamp) == nullptr)
                continue;
            stamp.tm_isdst = -1;
            moments.push_back(static_cast<int64_t>(std::mktime(&stamp)));
        }
        return moments;
    }

    bool Logged(const std::string& text) const { return GuardLog().find(" -> " + text + "\r\n") != std::string::npos; }

    TempFolder folder_{"orvexctrl-process", true};
    uid_t runAs_ = 0;
    std::string ctrlPath_;
    std::string servicePath_;
    pid_t ctrlPid_ = 0;
    std::vector<std::string> seen_;
};

} // namespace orvex::test
