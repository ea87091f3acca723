#pragma once
// How the watchdog finds, starts and ends the service program. The system implementation works
// on /proc and posix_spawn; tests put a fake process table in its place.

#include <set>
#include <string>
#include <sys/types.h>

namespace orvex {

// The service is identified by the full path of its program file: a copy started from another
// folder is neither counted nor killed.
class ServiceProcesses {
public:
    virtual ~ServiceProcesses() = default;
    // How many processes of this user run the program file servicePath.
    virtual int CountProcesses(const std::string& servicePath) = 0;
    // Starts the program file as a new process. False when it could not be started.
    virtual bool StartService(const std::string& servicePath) = 0;
    // Ends the first running copy and waits (bounded) until it has gone. True when one was killed.
    virtual bool KillServiceProcess(const std::string& servicePath) = 0;
    // Collects the services this program started that have ended, so none is left a zombie.
    virtual void ReapServices() = 0;
};

// Where a started service's output goes: servicePath + ".out" (the run before in ".out.1").
std::string ServiceOutputPath(const std::string& servicePath);

class SystemServiceProcesses final : public ServiceProcesses {
public:
    // killWaitMs bounds the wait for a killed process to go.
    explicit SystemServiceProcesses(int killWaitMs = 5000) : killWaitMs_(killWaitMs) {}

    int CountProcesses(const std::string& servicePath) override;
    // posix_spawn in a new session (the service must outlive us), with our environment, default
    // signal handling and an empty signal mask, stdin from /dev/null, stdout and stderr into
    // ServiceOutputPath (or /dev/null when that cannot be written), never our terminal.
    bool StartService(const std::string& servicePath) override;
    bool KillServiceProcess(const std::string& servicePath) override;
    void ReapServices() override;

    // Why the last start or kill failed.
    const std::string& LastError() const { return lastError_; }
    const std::set<pid_t>& StartedServices() const { return started_; }

private:
    bool KillAndWait(pid_t pid, const std::string& servicePath);

    int killWaitMs_;
    std::set<pid_t> started_;
    std::string lastError_;
};

} // namespace orvex
