#pragma once
// Helpers for tests that start real programs: a temporary folder of their own, copies of the
// programs in it, waiting for a condition by polling, and stopping only what they started.

#include "TempFolder.h"
#include "WaitFor.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace orvex::test {

// True while the process exists and is not a zombie.
inline bool ProcessAlive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// True while /proc still lists the process, zombie or not.
inline bool ProcessListed(pid_t pid)
{
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Kills a process this test started (by its PID) if it still runs.
inline void KillStarted(pid_t pid)
{
    if (pid > 0 && ProcessAlive(pid))
        ::kill(pid, SIGKILL);
}

} // namespace orvex::test
