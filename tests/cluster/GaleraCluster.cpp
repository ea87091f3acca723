/*
 * Drives a local Galera cluster for tests through the galera-local script and makes openssl test
 * certificates. Each command runs in a shell either for its exit status (Run) or for its trimmed
 * output (Capture). The constructor makes a unique temporary root whose cluster subfolder the
 * script uses; Stop acts only after a successful Start, and the destructor stops the cluster and
 * deletes the root.
 */
#include "GaleraCluster.h"

#include "TestEnvironment.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace orvex::test {

namespace {

constexpr int kCertificateDays = 2;

bool Run(const std::string& command)
{
    // Output is discarded; success means the shell exited with status 0.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

bool TestCertificates::MakeAuthority(const std::string& name)
{
    const std::string base = folder_ + "/" + name + "-ca";
    return Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + base + ".key -out " + base + ".pem -days " +
               std::to_string(kCertificateDays) + " -subj /CN=" + name + "-test-authority");
}

bool TestCertificates::MakeCertificate(const std::string& name, const std::string& authority, const std::string& san)
{
    const std::string base = folder_ + "/" + name;
    const std::string ca = folder_ + "/" + authority + "-ca";
    const std::string ext = base + ".ext";
    // openssl reads the subjectAltName from this extension file when signing.
    std::ofstream(ext) << "subjectAltName=" << san << "\n";
    return Run("openssl req -newkey rsa:2048 -nodes -keyout " + base + ".key -out " + base +
               ".csr -subj /CN=" + name) &&
           Run("openssl x509 -req -in " + base + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -CAcreateserial -out " +
               base + ".pem -days " + std::to_string(kCertificateDays) + " -extfile " + ext) &&
           ::chmod((base + ".key").c_str(), 0644) == 0; // the server may read it as another user
}

GaleraCluster::GaleraCluster()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-cluster-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place; on failure root_ and folder_ stay empty and Start reports
    // it.
    if (::mkdtemp(pattern.data()) != nullptr) {
        root_ = pattern;
        folder_ = root_ + "/cluster";
    }
}

GaleraCluster::~GaleraCluster()
{
    Stop();
    if (!root_.empty())
        std::filesystem::remove_all(root_);
}

std::string GaleraCluster::Script(const std::string& arguments) const
{
    // Server options reach the script through an environment variable set for that one command;
    // options_ holds whatever the last Start stored.
    return "ORVEX_GALERA_SERVER_ARGS='" + options_ + "' " + SourceDir() + "/scripts/galera-local " + arguments;
}

std::string GaleraCluster::Capture(const std::string& command, int& status) const
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    std::array<char, 512> buffer{};
    // fgets reads at most 511 characters at a time, so long lines arrive in pieces and are joined.
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
        out += buffer.data();
    status = ::pclose(pipe);
    // Trailing newlines are dropped so a one-line answer such as a port compares and parses
    // directly.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

bool GaleraCluster::Start(int nodes, const std::string& serverOptions)
{
    if (folder_.empty()) {
        error_ = "no temporary folder";
        return false;
    }
    options_ = serverOptions;
    int status = 0;
    // The script's stdout becomes the host list; its stderr goes to start.err, which is read into
    // error_ on failure.
    hosts_ = Capture(Script("start " + folder_ + " " + std::to_string(nodes)) + " 2>" + root_ + "/start.err", status);
    running_ = status == 0;
    if (!running_)
        error_ = "galera-local start failed: " + Capture("cat " + root_ + "/start.err", status);
    return running_;
}

bool GaleraCluster::Stop()
{
    if (!running_)
        return true;
    // running_ stays true when the stop script fails, so a later Stop, including the destructor's,
    // tries again.
    running_ = !Run(Script("stop " + folder_));
    return !running_;
}

std::string GaleraCluster::Host(int node) const
{
    int status = 0;
    return "127.0.0.1:" + Capture(Script("port " + folder_ + " " + std::to_string(node)), status);
}

int GaleraCluster::Pid(int node) const
{
    int status = 0;
    const std::string pid = Capture(Script("pid " + folder_ + " " + std::to_string(node)), status);
    return pid.empty() ? 0 : std::atoi(pid.c_str());
}

bool GaleraCluster::Kill(int node)
{
    const int pid = Pid(node);
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0)
        return false;
    // Signal 0 only tests whether the process exists; the loop polls up to 100 times at 100 ms,
    // about 10 s.
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ::kill(pid, 0) != 0;
}

bool GaleraCluster::StartNode(int node)
{
    return Run(Script("start-node " + folder_ + " " + std::to_string(node)));
}

bool GaleraCluster::Client(int node, const std::string& arguments) const
{
    const std::string host = Host(node);
    return Run("mariadb --no-defaults -h127.0.0.1 -P" + host.substr(host.find(':') + 1) + " -uroot " + arguments);
}

std::string GaleraCluster::Scalar(int node, const std::string& sql) const
{
    const std::string host = Host(node);
    int status = 0;
    // -N -B prints tab-separated rows without a header, and stderr is discarded.
    return Capture("mariadb --no-defaults -h127.0.0.1 -P" + host.substr(host.find(':') + 1) + " -uroot -N -B -e \"" +
                       sql + "\" 2>/dev/null",
                   status);
}

} // namespace orvex::test
