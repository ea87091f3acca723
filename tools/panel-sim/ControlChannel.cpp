/*
 * Owns the control FIFO. open replaces any file at the path with a fresh mode-0600 FIFO and opens
 * it non-blocking. takeLines drains it and returns complete newline-ended lines. The destructor
 * closes and removes the FIFO. fd() lets a caller poll it beside other descriptors, and partial
 * lines wait in pending_ between calls.
 */
#include "ControlChannel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace panelsim {

namespace {
constexpr size_t kMaxPending = 4096; // a writer that never ends its line is not served
}

ControlChannel::ControlChannel(std::string path) : path_(std::move(path)) {}

ControlChannel::~ControlChannel()
{
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

bool ControlChannel::open(std::string& error)
{
    ::unlink(path_.c_str());
    if (::mkfifo(path_.c_str(), 0600) != 0) {
        error = "cannot create " + path_ + ": " + std::strerror(errno);
        return false;
    }
    // Opened for writing too, so the FIFO never reports end-of-file between writers.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot open " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::vector<std::string> ControlChannel::takeLines()
{
    char buffer[1024];
    // With O_NONBLOCK, an empty FIFO makes read return -1, so the loop ends without waiting.
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
        pending_.append(buffer, static_cast<size_t>(n));
    std::vector<std::string> lines;
    for (size_t eol; (eol = pending_.find('\n')) != std::string::npos;) {
        lines.push_back(pending_.substr(0, eol));
        pending_.erase(0, eol + 1);
    }
    // The limit is checked only after complete lines are taken, so just an unfinished remainder
    // over kMaxPending bytes is discarded.
    if (pending_.size() > kMaxPending)
        pending_.clear();
    return lines;
}

} // namespace panelsim
