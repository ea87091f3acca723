/*
 * Creates a raw pseudo-terminal, publishes its slave device path through a symlink at linkPath_,
 * and removes that link on close only if it still names this pty. Reads and writes go through the
 * non-blocking master end, while the slave end stays open in this process. open does nothing when
 * already open and close does nothing when closed, so callers may repeat them.
 */
#include "PtyLink.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace panelsim {

PtyLink::PtyLink(std::string linkPath) : linkPath_(std::move(linkPath)) {}

void PtyLink::releaseOrphanedExclusive()
{
    int exclusive = 0;
    // Only a slave in exclusive mode is looked at; TIOCGEXCL reports that mode.
    if (slave_ < 0 || ::ioctl(slave_, TIOCGEXCL, &exclusive) != 0 || !exclusive)
        return;
    // Taking the lock without waiting shows that no process holds it. The lock is released again
    // right after exclusive mode is cleared.
    if (::flock(slave_, LOCK_EX | LOCK_NB) != 0)
        return; // the holder is alive
    ::ioctl(slave_, TIOCNXCL);
    ::flock(slave_, LOCK_UN);
}

PtyLink::~PtyLink()
{
    close();
}

bool PtyLink::open(std::string& error)
{
    if (isOpen())
        return true;
    // openpty writes the slave's device path here.
    char name[PATH_MAX] = {};
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        error = std::string("openpty: ") + std::strerror(errno);
        return false;
    }
    // Raw from the start: a peer that opens the line before setting it must not get echoes.
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        // CLOCAL ignores modem control lines, and CREAD turns the receiver on.
        tio.c_cflag |= CLOCAL | CREAD;
        tcsetattr(slave, TCSANOW, &tio);
    }
    // The master is made non-blocking, which read and write rely on.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);

    const std::string temp = linkPath_ + ".new";
    ::unlink(temp.c_str());
    // Renaming the temporary link over linkPath_ replaces any old link in one step, so readers see
    // either the old target or the new one.
    if (::symlink(name, temp.c_str()) != 0 || ::rename(temp.c_str(), linkPath_.c_str()) != 0) {
        error = "cannot publish " + linkPath_ + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        ::close(master);
        ::close(slave);
        return false;
    }
    master_ = master;
    slave_ = slave;
    devicePath_ = name;
    return true;
}

void PtyLink::close()
{
    if (!isOpen())
        return;
    char target[PATH_MAX] = {};
    // readlink does not add a terminating zero, so the length n bounds the comparison. A link that
    // now names another pty is left in place.
    const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
    if (n > 0 && devicePath_ == std::string(target, static_cast<size_t>(n)))
        ::unlink(linkPath_.c_str());
    ::close(master_);
    ::close(slave_);
    master_ = -1;
    slave_ = -1;
    devicePath_.clear();
}

ssize_t PtyLink::read(void* buffer, size_t size)
{
    return ::read(master_, buffer, size);
}

ssize_t PtyLink::write(const void* data, size_t size)
{
    return ::write(master_, data, size);
}

} // namespace panelsim
