#pragma once
// Helpers for tests that start real programs: a temporary folder of their own, copies of the
// programs in it, waiting for a condition by polling, and stopping only what they started.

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

class TempFolder {
public:
    explicit TempFolder(const std::string& tag)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                                | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
                                                | std::filesystem::perms::others_exec);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder with a trailing "/".
    std::string Path() const { return path_.string() + "/"; }
    // Copies program into the folder under name; returns the new path.
    std::string CopyProgram(const std::string& program, const std::string& name) const
    {
        const auto target = path_ / name;
        std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(target, std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                                 | std::filesystem::perms::group_exec
                                                 | std::filesystem::perms::others_read
                                                 | std::filesystem::perms::others_exec);
        return target.string();
    }

private:
    std::filesystem::path path_;
};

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

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Kills a process this test started (by its PID) if it still runs.
inline void KillStarted(pid_t pid)
{
    if (pid > 0 && ProcessAlive(pid))
        ::kill(pid, SIGKILL);
}

} // namespace orvex::test
