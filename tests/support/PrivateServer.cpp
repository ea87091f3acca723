/*
 * Runs a private MariaDB server through scripts/mariadb-local and the mariadb client, both via
 * std::system. The port is picked by FreePort at construction, and the data lives in the "server"
 * subfolder of a mkdtemp folder. running_ records only what Start and Stop last reported.
 */
#include "PrivateServer.h"

#include "TestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex::test {

// Binds port 0 on loopback, reads back the port the kernel assigned and closes the socket. It
// returns 0 when binding fails. Nothing reserves the port after the close.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

PrivateServer::PrivateServer() : port_(FreePort())
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-server-XXXXXX").string();
    // If mkdtemp fails, folder_ stays empty and Start always returns false.
    if (::mkdtemp(pattern.data()) != nullptr) {
        root_ = pattern;
        folder_ = root_ + "/server";
    }
}

PrivateServer::~PrivateServer()
{
    Stop();
    if (!root_.empty())
        std::filesystem::remove_all(root_);
}

bool PrivateServer::Start()
{
    // A running server is not started twice, and a failed start leaves running_ false.
    running_ = running_ || (!folder_.empty() && Run("start " + folder_ + " " + std::to_string(port_)));
    return running_;
}

bool PrivateServer::Stop()
{
    // When the server is not running no script is run and Stop returns true; a failing stop script
    // leaves running_ true.
    running_ = running_ && !Run("stop " + folder_);
    return !running_;
}

bool PrivateServer::Client(const std::string& arguments) const
{
    const std::string command =
        "mariadb --no-defaults -h127.0.0.1 -P" + std::to_string(port_) + " -uroot " + arguments + " >/dev/null";
    // True only when the client exits with status 0.
    return std::system(command.c_str()) == 0;
}

bool PrivateServer::Run(const std::string& arguments)
{
    const std::string command = SourceDir() + "/scripts/mariadb-local " + arguments + " >/dev/null";
    return std::system(command.c_str()) == 0;
}

} // namespace orvex::test
