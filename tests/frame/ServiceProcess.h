#pragma once
// A copy of ORVEX_Service in a folder of its own, started offscreen with a link endpoint of its
// own and stopped by its PID.

#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvex::test {

class ServiceProcess {
public:
    // program: the built ORVEX_Service; folder: where the copy and its files live.
    ServiceProcess(const std::string& program, const std::string& folder);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Starts one more process of the copy; its PID, or -1.
    pid_t Start();
    // Waits at most timeoutMs for pid to end. True with its exit status in status.
    static bool WaitExit(pid_t pid, int timeoutMs, int& status);
    // True while pid runs (not a zombie).
    static bool Alive(pid_t pid);

    const std::string& Folder() const { return folder_; }
    const std::string& Path() const { return path_; }
    // The link endpoint the copies serve (ORVEX_LINK_ENDPOINT): one per test program.
    static std::string EndpointName();
    // Another endpoint for this copy's processes, for tests that run two services at once.
    void SetEndpoint(const std::string& name) { endpoint_ = name; }

private:
    std::string folder_;
    std::string path_;
    std::string endpoint_ = EndpointName();
    std::vector<pid_t> started_;
};

// The day log of folderName ("SYS_LOG") for today, converted to UTF-8.
std::string ReadDayLog(const std::string& folder, const std::string& folderName);

// Writes an INI text given in UTF-8 as the programs read it (code page 1251).
void WriteIni(const std::string& path, const std::string& utf8);
// "yyyy-mm-dd hh:nn:00" of the local minute holding t, as the minute tables' RecMoment.
std::string MinuteOf(std::time_t t);

} // namespace orvex::test
