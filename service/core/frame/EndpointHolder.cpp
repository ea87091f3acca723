/*
 * Finds which user and process hold a listening abstract Unix socket name, then describes them.
 * The first try connects to the name and asks for the peer's credentials. If that gives nothing,
 * the name's inode is looked up in /proc/net/unix and every /proc/<pid>/fd is searched for a link
 * to that socket. The uid is then taken from the owner of /proc/<pid>.
 */
#include "EndpointHolder.h"

#include "LinkClient.h"
#include "ProcessList.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvex {

namespace {

constexpr unsigned long kListeningFlag = 0x10000; // __SO_ACCEPTCON in /proc/net/unix
constexpr unsigned long kStreamType = 1;          // SOCK_STREAM

EndpointHolder HolderByConnecting(const std::string& name)
{
    EndpointHolder holder;
    // Non-blocking, so a full listen backlog makes connect fail at once instead of waiting.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return holder;
    sockaddr_un addr{};
    const socklen_t length = LinkEndpointAddress(name, addr);
    ucred cred{};
    socklen_t size = sizeof cred;
    // Only a completed connect that reports a positive peer pid counts as known.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.pid > 0)
        holder = {true, cred.uid, cred.pid};
    ::close(fd);
    return holder;
}

// Inode of the listening stream socket bound to the abstract name; 0 when not listed.
unsigned long ListeningInode(const std::string& name)
{
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); // header
    const std::string wanted = "@" + name;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, refCount, protocol, flags, type, state, path;
        unsigned long inode = 0;
        // /proc/net/unix gives slot, refcount, protocol, flags (hex), type (hex), state, inode and
        // path. Lines without a path fail this read and are skipped, and an abstract name appears
        // with a leading "@".
        if (!(fields >> slot >> refCount >> protocol >> flags >> type >> state >> inode >> path))
            continue;
        if (path == wanted && std::strtoul(type.c_str(), nullptr, 16) == kStreamType &&
            (std::strtoul(flags.c_str(), nullptr, 16) & kListeningFlag) != 0)
            return inode;
    }
    return 0;
}

bool HasSocket(const std::string& fdDir, const std::string& target)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(fdDir.c_str()), ::closedir);
    if (!dir)
        return false;
    char buffer[64];
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string link = fdDir + "/" + entry->d_name;
        // readlink does not add a terminator, so n bounds the text that is compared.
        const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
        if (n > 0 && std::string(buffer, static_cast<size_t>(n)) == target)
            return true;
    }
    return false;
}

EndpointHolder HolderByInode(const std::string& name)
{
    EndpointHolder holder;
    const unsigned long inode = ListeningInode(name);
    if (inode == 0)
        return holder;
    const std::string target = "socket:[" + std::to_string(inode) + "]";
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    while (const dirent* entry = proc ? ::readdir(proc.get()) : nullptr) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only all-digit entries of /proc are processes.
        if (pid <= 0 || *end != '\0' || pid > INT_MAX)
            continue;
        const std::string procDir = std::string("/proc/") + entry->d_name;
        struct stat info {};
        // A process whose fd folder cannot be opened is passed over.
        if (HasSocket(procDir + "/fd", target) && ::stat(procDir.c_str(), &info) == 0)
            return {true, info.st_uid, static_cast<pid_t>(pid)};
    }
    return holder;
}

std::string UserName(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown uid, or a failed lookup, gives the number alone.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return std::string(found->pw_name) + " (" + std::to_string(uid) + ")";
    return std::to_string(uid);
}

std::string CommandName(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // Empty when the process has gone or its comm cannot be read.
    std::getline(comm, name);
    return name;
}

} // namespace

EndpointHolder FindEndpointHolder(const std::string& name)
{
    const EndpointHolder holder = HolderByConnecting(name);
    // The /proc scan is tried only when connecting identified no holder.
    return holder.known ? holder : HolderByInode(name);
}

std::string DescribeEndpointHolder(const EndpointHolder& holder)
{
    if (!holder.known)
        return "владелец неизвестен";
    std::string text = "пользователь " + UserName(holder.uid) + ", процесс " + std::to_string(holder.pid);
    const std::string command = CommandName(holder.pid);
    if (!command.empty())
        text += " (" + command + ")";
    // The program path is added only when ProgramFileOf returns one.
    const std::string program = ProgramFileOf(holder.pid);
    if (!program.empty())
        text += " " + program;
    return text;
}

} // namespace orvex
