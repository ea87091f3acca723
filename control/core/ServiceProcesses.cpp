#include "ServiceProcesses.h"

#include "ProcessList.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvex {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

std::string UpperAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

pid_t PidOf(const char* name)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(name, &end, 10);
    if (*name == '\0' || *end != '\0' || errno != 0 || value <= 0 || value > INT_MAX)
        return 0;
    return static_cast<pid_t>(value);
}

bool IsZombie(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true; // gone already
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

std::string ProgramFileOf(pid_t pid)
{
    char buffer[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    std::string path(buffer, static_cast<size_t>(length));
    if (path.ends_with(kDeletedMark))
        path.resize(path.size() - kDeletedMark.size());
    return path;
}

bool OwnedByUs(pid_t pid)
{
    struct stat info {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

bool Matches(pid_t pid, const std::string& servicePath, const std::string& wantedName)
{
    if (!OwnedByUs(pid))
        return false;
    const std::string program = ProgramFileOf(pid);
    if (program.empty())
        return false;
    return (program == servicePath || UpperAscii(FileNamePart(program)) == wantedName) && !IsZombie(pid);
}

class SpawnSetup {
public:
    SpawnSetup()
    {
        ::posix_spawnattr_init(&attr_);
        ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup()
    {
        ::posix_spawnattr_destroy(&attr_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int Prepare()
    {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        int rc = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        rc = rc ? rc : ::posix_spawnattr_setsigmask(&attr_, &none);
        rc = rc ? rc : ::posix_spawnattr_setsigdefault(&attr_, &all);
        return rc ? rc : ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

// Through syscall(): the glibc 2.36 header lacks C linkage for C++.
int PidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSendSignal(int pidfd, int signal)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

} // namespace

std::vector<pid_t> FindServiceProcesses(const std::string& servicePath)
{
    std::vector<pid_t> found;
    const std::string wanted = UpperAscii(FileNamePart(servicePath));
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return found;
    while (const dirent* entry = ::readdir(proc.get())) {
        const pid_t pid = PidOf(entry->d_name);
        if (pid > 0 && Matches(pid, servicePath, wanted))
            found.push_back(pid);
    }
    return found;
}

int SystemServiceProcesses::CountProcesses(const std::string& servicePath)
{
    return orvex::CountProcesses(servicePath);
}

bool SystemServiceProcesses::StartService(const std::string& servicePath)
{
    SpawnSetup setup;
    int rc = setup.Prepare();
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(servicePath.c_str()), nullptr};
    if (rc == 0)
        rc = ::posix_spawn(&pid, servicePath.c_str(), setup.actions(), setup.attr(), argv, environ);
    if (rc != 0) {
        lastError_ = servicePath + ": " + std::strerror(rc);
        return false;
    }
    started_.insert(pid);
    return true;
}

bool SystemServiceProcesses::KillServiceProcess(const std::string& servicePath)
{
    const std::vector<pid_t> found = FindServiceProcesses(servicePath);
    if (found.empty()) {
        lastError_ = "no running " + servicePath;
        return false;
    }
    // Only the first copy; a second one goes at a later restart.
    return KillAndWait(found.front(), servicePath);
}

bool SystemServiceProcesses::KillAndWait(pid_t pid, const std::string& servicePath)
{
    // A pidfd pins the process: after checking it is still the service, the signal cannot reach
    // a newcomer that took over the number.
    const int pidfd = PidfdOpen(pid);
    if (pidfd < 0) {
        lastError_ = "pidfd_open " + std::to_string(pid) + ": " + std::strerror(errno);
        return false;
    }
    const std::string wanted = UpperAscii(FileNamePart(servicePath));
    bool killed = false;
    if (!Matches(pid, servicePath, wanted)) {
        lastError_ = "process " + std::to_string(pid) + " is no longer the service";
    } else if (PidfdSendSignal(pidfd, SIGKILL) != 0) {
        lastError_ = "kill " + std::to_string(pid) + ": " + std::strerror(errno);
    } else {
        killed = true;
        // The pidfd becomes readable once the process has ended.
        pollfd p{pidfd, POLLIN, 0};
        if (::poll(&p, 1, killWaitMs_) <= 0)
            lastError_ = "process " + std::to_string(pid) + " did not end in time";
    }
    ::close(pidfd);
    ReapServices();
    return killed;
}

void SystemServiceProcesses::ReapServices()
{
    for (auto it = started_.begin(); it != started_.end();) {
        const pid_t rc = ::waitpid(*it, nullptr, WNOHANG);
        // ECHILD: someone else reaped it (or it was never ours to wait for); forget it.
        if (rc == *it || (rc < 0 && errno == ECHILD))
            it = started_.erase(it);
        else
            ++it;
    }
}

} // namespace orvex
