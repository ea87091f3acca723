#include "ServiceProcesses.h"

#include "ProcessList.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvex {

namespace {

constexpr mode_t kServiceOutputMode = 0644;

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

    // outputFd (or /dev/null when it is -1) becomes the child's stdout and stderr.
    int Prepare(int outputFd)
    {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        int rc =
            ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        rc = rc ? rc : ::posix_spawnattr_setsigmask(&attr_, &none);
        rc = rc ? rc : ::posix_spawnattr_setsigdefault(&attr_, &all);
        rc = rc ? rc : ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (outputFd >= 0)
            rc = rc ? rc : ::posix_spawn_file_actions_adddup2(&actions_, outputFd, STDOUT_FILENO);
        else
            rc = rc ? rc : ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        return rc ? rc : ::posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
    }
    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

// The service's output file, the previous run's kept as ".1" (the output of a service that was
// killed is the interesting one; an empty file from a failed start does not push it out); -1
// when it cannot be made, and the output goes nowhere.
int OpenServiceOutput(const std::string& servicePath)
{
    const std::string path = ServiceOutputPath(servicePath);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && info.st_size > 0)
        (void)std::rename(path.c_str(), (path + ".1").c_str());
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOCTTY, kServiceOutputMode);
}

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

int SystemServiceProcesses::CountProcesses(const std::string& servicePath)
{
    return orvex::CountProcesses(servicePath);
}

std::string ServiceOutputPath(const std::string& servicePath)
{
    return servicePath + ".out";
}

bool SystemServiceProcesses::StartService(const std::string& servicePath)
{
    const int output = OpenServiceOutput(servicePath);
    SpawnSetup setup;
    int rc = setup.Prepare(output);
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(servicePath.c_str()), nullptr};
    if (rc == 0)
        rc = ::posix_spawn(&pid, servicePath.c_str(), setup.actions(), setup.attr(), argv, environ);
    if (output >= 0)
        ::close(output);
    if (rc != 0) {
        lastError_ = servicePath + ": " + std::strerror(rc);
        return false;
    }
    started_.insert(pid);
    return true;
}

bool SystemServiceProcesses::KillServiceProcess(const std::string& servicePath)
{
    const std::vector<pid_t> found = FindProcesses(servicePath);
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
    bool killed = false;
    if (!IsProcessOf(pid, servicePath)) {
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
