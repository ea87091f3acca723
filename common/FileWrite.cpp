/*
 * Helpers for writing over POSIX descriptors. WriteAll calls write until every byte is written.
 * ReplaceFile writes into an mkstemp file beside the target, sets its mode, syncs it if asked,
 * closes it and renames it over the target, then syncs the folder through SyncFolder. Any failure
 * before the rename unlinks the temporary file.
 */
#include "FileWrite.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

bool WriteAll(int fd, std::string_view bytes)
{
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes also counts as failure, so the loop cannot spin forever.
        if (n <= 0)
            return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

namespace {
std::string ErrnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}
} // namespace

bool SyncFolder(const std::string& folder, std::string& error)
{
    // An empty folder stands for the current directory, where a path with no slash lives.
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoText("cannot open the folder " + folder);
        return false;
    }
    const bool ok = fsync(fd) == 0;
    if (!ok)
        error = ErrnoText("cannot sync the folder " + folder);
    close(fd);
    return ok;
}

bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode, bool syncToDisk, std::string& error)
{
    const size_t slash = path.find_last_of('/');
    // The folder keeps its trailing slash so the temporary name can be appended: "/a/b" gives
    // "/a/.b-XXXXXX".
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tempPath = folder + "." + name + "-XXXXXX";
    // mkstemp replaces the six X in place, which is why the string's own buffer is passed.
    const int fd = mkstemp(tempPath.data());
    if (fd < 0) {
        error = ErrnoText("cannot create a temporary file beside " + path);
        return false;
    }
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && (!syncToDisk || fsync(fd) == 0);
    if (!ok)
        error = ErrnoText("cannot write " + tempPath);
    // A failed close also fails the write, and the "&& ok" keeps the first error text.
    if (close(fd) != 0 && ok) {
        error = ErrnoText("cannot write " + tempPath);
        ok = false;
    }
    if (ok && rename(tempPath.c_str(), path.c_str()) != 0) {
        error = ErrnoText("cannot replace " + path);
        ok = false;
    }
    if (!ok) {
        unlink(tempPath.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable; if it fails, the new file stays in
    // place.
    return !syncToDisk || SyncFolder(folder, error);
}

} // namespace orvex
