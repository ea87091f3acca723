#include "ServiceProcess.h"

#include "Clock.h"
#include "Cp1251.h"
#include "DateTime.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvex::test {

namespace fs = std::filesystem;

ServiceProcess::ServiceProcess(const std::string& program, const std::string& folder)
    : folder_(folder),
      path_(folder + "/ORVEX_Service")
{
    fs::copy_file(program, path_, fs::copy_options::overwrite_existing);
    fs::permissions(path_, fs::perms::owner_all);
    fs::create_directories(folder_ + "/runtime");
    fs::permissions(folder_ + "/runtime", fs::perms::owner_all);
}

ServiceProcess::~ServiceProcess()
{
    for (pid_t pid : started_) {
        if (Alive(pid))
            ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

pid_t ServiceProcess::Start()
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
            entry.rfind("ORVEX_LINK_ENDPOINT=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("ORVEX_LINK_ENDPOINT=" + endpoint_);
    env.push_back("XDG_RUNTIME_DIR=" + folder_ + "/runtime");
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string arg0 = path_;
    char* argv[] = {arg0.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logPath = folder_ + "/stderr.log";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, path_.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0)
        started_.push_back(pid);
    return pid;
}

std::string ServiceProcess::EndpointName()
{
    return "orvex-test-service-" + std::to_string(::getpid());
}

bool ServiceProcess::WaitExit(pid_t pid, int timeoutMs, int& status)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0)
            return false;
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
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::string ReadDayLog(const std::string& folder, const std::string& folderName)
{
    const std::string path =
        folder + "/" + folderName + "/" + FormatDateTime("yyyy_mm_dd", DefaultClock().Now()) + ".log";
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return Cp1251ToUtf8(text.str());
}

void WriteIni(const std::string& path, const std::string& utf8)
{
    std::ofstream(path, std::ios::binary) << Utf8ToCp1251(utf8);
}

std::string MinuteOf(std::time_t t)
{
    char text[32];
    std::tm local{};
    ::localtime_r(&t, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:00", &local);
    return text;
}

} // namespace orvex::test
