/*
 * Opens a serial device in raw mode, so a test can act as the far end of a link. send writes a
 * whole buffer; collect reads until the line goes quiet or a time limit passes. Both set hungUp_
 * when they find the other end closed: send on an EIO from write, collect on a failed or empty
 * read. If the open fails, fd_ stays negative; send then returns false and collect returns
 * nothing.
 */
#include "SerialPeer.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

SerialPeer::SerialPeer(const std::string& path)
{
    // O_NOCTTY keeps the device from becoming the process's controlling terminal.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    termios tio{};
    tcgetattr(fd_, &tio);
    // Raw mode turns off line editing, echo and character translation. CLOCAL ignores the modem
    // lines and CREAD enables the receiver.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd_, TCSANOW, &tio);
    // Drops any bytes left over from before the peer was opened.
    tcflush(fd_, TCIOFLUSH);
}

SerialPeer::~SerialPeer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool SerialPeer::send(const std::vector<uint8_t>& bytes)
{
    if (fd_ < 0)
        return false;
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EIO)
        hungUp_ = true; // the other end was closed
    // Returns true only when the whole buffer went out in one write; a short write counts as
    // failure.
    return n == static_cast<ssize_t>(bytes.size());
}

bool SerialPeer::send(const std::string& text)
{
    return send(std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> SerialPeer::collect(std::chrono::milliseconds quiet, std::chrono::milliseconds limit,
                                         std::chrono::milliseconds firstWait)
{
    // A negative firstWait means the first byte is waited for as long as any later one.
    if (firstWait.count() < 0)
        firstWait = quiet;
    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> bytes;
    const auto end = Clock::now() + limit;
    while (fd_ >= 0 && Clock::now() < end) {
        pollfd p{fd_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // Waits up to firstWait before any byte arrives and up to quiet after that, never past the
        // overall limit. Example: with quiet 50, limit 1000 and firstWait 500, it waits up to 500
        // ms for data, then stops after 50 ms without data or at 1000 ms in all.
        const int wait = static_cast<int>(std::min(bytes.empty() ? firstWait : quiet, left).count());
        // A poll timeout or error ends the collection with the bytes read so far.
        if (::poll(&p, 1, std::max(wait, 0)) <= 0)
            break;
        uint8_t buffer[1024];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // A readable descriptor that gives zero or an error on read is taken as a hang-up.
        if (n <= 0) {
            hungUp_ = true;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

std::string SerialPeer::collectText(std::chrono::milliseconds quiet, std::chrono::milliseconds limit,
                                    std::chrono::milliseconds firstWait)
{
    const auto bytes = collect(quiet, limit, firstWait);
    return std::string(bytes.begin(), bytes.end());
}
