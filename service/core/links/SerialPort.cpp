#include "SerialPort.h"

#include "SerialSpeed.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace orvex {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kBitsPerChar = 10; // start, 8 data, stop
constexpr std::chrono::microseconds kMinDrainLook{50};
constexpr std::chrono::microseconds kMaxDrainLook{1000};

int ElapsedMs(SteadyClock::time_point since)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

// Speeds termios names; the others go through termios2.
std::optional<speed_t> StandardSpeed(int baudRate)
{
    switch (baudRate) {
    case 110:
        return B110;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return std::nullopt;
    }
}

// Errors by which a device tells it is gone rather than busy.
bool IsVanishedError(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

// Milliseconds left of a limit of limitMs started at start; nullopt when there is no limit.
std::optional<int> Remaining(std::optional<int> limitMs, SteadyClock::time_point start)
{
    if (!limitMs)
        return std::nullopt;
    return std::max(0, *limitMs - ElapsedMs(start));
}

int PollWait(std::optional<int> a, std::optional<int> b)
{
    if (a && b)
        return std::min(*a, *b);
    if (a)
        return *a;
    if (b)
        return *b;
    return -1;
}

} // namespace

SerialPort::~SerialPort()
{
    Close();
}

std::string SerialPort::DevicePath(const std::string& portName)
{
    if (portName.find('/') != std::string::npos)
        return portName;
    if (portName.size() > 3 && portName.compare(0, 3, "COM") == 0 &&
        std::all_of(portName.begin() + 3, portName.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const int number = std::stoi(portName.substr(3));
        if (number >= 1)
            return "/dev/ttyS" + std::to_string(number - 1);
    }
    return "/dev/" + portName;
}

OpenResult SerialPort::Open(const std::string& portName, const LineSettings& settings)
{
    Close();
    portName_ = portName;
    settings_ = settings;
    const OpenResult result = OpenDevice();
    open_ = result == OpenResult::Ok;
    return result;
}

void SerialPort::Close()
{
    CloseDevice();
    open_ = false;
}

void SerialPort::CloseDevice()
{
    if (fd_ < 0)
        return;
    // Exclusive mode outlives our descriptor on a tty others keep open.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

OpenResult SerialPort::OpenDevice()
{
    const std::string path = DevicePath(portName_);
    // Non-blocking: a line without carrier cannot hold the open, nor a stalled peer a write.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastError_ = errno;
        return OpenResult::CannotOpen;
    }
    auto refuse = [&](OpenResult result) {
        lastError_ = errno;
        ::close(fd);
        return result;
    };
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0)
        return refuse(OpenResult::CannotOpen);
    // The descriptor stays non-blocking: every wait goes through poll() and its time-out, so a
    // peer that stops reading can never hold a write beyond the write time-out.
    const OpenResult applied = ApplySettings(fd);
    if (applied != OpenResult::Ok)
        return refuse(applied);
    // Whatever was queued while nobody had the line open is stale.
    tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    return OpenResult::Ok;
}

OpenResult SerialPort::ApplySettings(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return OpenResult::CannotGetSettings;
    // A Linux tty starts cooked (echo, CR to LF, waiting for carrier): the panels need it raw.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD | CS8;
    tio.c_cflag &= ~(PARENB | CSTOPB);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (settings_.rtsControlOff)
        tio.c_cflag &= ~CRTSCTS;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const std::optional<speed_t> standard = StandardSpeed(settings_.baudRate);
    if (standard && (cfsetispeed(&tio, *standard) != 0 || cfsetospeed(&tio, *standard) != 0))
        return OpenResult::CannotSetSettings;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return OpenResult::CannotSetSettings;
    if (!standard && !SetCustomSpeed(fd, settings_.baudRate))
        return OpenResult::CannotSetSettings;
    if (settings_.rtsControlOff) {
        // Lines without modem control (ptys) have no RTS to drop.
        int bits = TIOCM_RTS;
        ioctl(fd, TIOCMBIC, &bits);
    }
    return OpenResult::Ok;
}

bool SerialPort::Ready()
{
    if (!open_) {
        lastError_ = EBADF;
        return false;
    }
    if (fd_ >= 0)
        return true;
    return OpenDevice() == OpenResult::Ok;
}

void SerialPort::Fail(int error)
{
    lastError_ = error;
    if (IsVanishedError(error))
        CloseDevice();
}

void SerialPort::Lose(int error)
{
    lastError_ = error;
    CloseDevice();
}

int SerialPort::Write(const uint8_t* data, int length)
{
    if (!Ready())
        return -1;
    const int multiplier = timeouts_.writeMultiplierMs;
    const int constant = timeouts_.writeConstantMs;
    const std::optional<int> limit =
        (multiplier || constant) ? std::optional<int>(multiplier * length + constant) : std::nullopt;
    const auto start = SteadyClock::now();
    int written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd_, data + written, static_cast<size_t>(length - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            Fail(errno);
            return -1;
        }
        pollfd p{fd_, POLLOUT, 0};
        const int rc = poll(&p, 1, PollWait(Remaining(limit, start), std::nullopt));
        if (rc < 0 && errno != EINTR) {
            Fail(errno);
            return -1;
        }
        if (rc == 0)
            break;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            Lose(EIO);
            return -1;
        }
    }
    return written;
}

int SerialPort::Read(uint8_t* data, int length)
{
    if (!Ready())
        return -1;
    if (length <= 0)
        return 0;
    const int multiplier = timeouts_.readMultiplierMs;
    const int constant = timeouts_.readConstantMs;
    const std::optional<int> limit =
        (multiplier || constant) ? std::optional<int>(multiplier * length + constant) : std::nullopt;
    const std::optional<int> interval =
        timeouts_.readIntervalMs > 0 ? std::optional<int>(timeouts_.readIntervalMs) : std::nullopt;
    const auto start = SteadyClock::now();
    auto lastByte = start;
    int got = 0;
    while (got < length) {
        // The gap limit starts with the first byte, as on Windows.
        const std::optional<int> gap = got > 0 ? Remaining(interval, lastByte) : std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        const int rc = poll(&p, 1, PollWait(Remaining(limit, start), gap));
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
            return -1;
        }
        if (rc == 0)
            break;
        if (p.revents & POLLIN) {
            const ssize_t n = ::read(fd_, data + got, static_cast<size_t>(length - got));
            if (n > 0) {
                got += static_cast<int>(n);
                lastByte = SteadyClock::now();
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                Fail(errno);
                return -1;
            }
        }
        // A hang-up with nothing left to read: the other end or the device is gone.
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            Lose(EIO);
            return -1;
        }
    }
    return got;
}

int SerialPort::WaitingBytes()
{
    if (!Ready())
        return -1;
    int count = 0;
    if (ioctl(fd_, FIONREAD, &count) != 0) {
        Fail(errno);
        return -1;
    }
    return count;
}

bool SerialPort::Purge()
{
    if (!Ready())
        return false;
    if (tcflush(fd_, TCIFLUSH) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

bool SerialPort::Drain()
{
    if (!Ready())
        return false;
    // Wait for the driver's queue within the write time-out of what is queued; only then
    // tcdrain, which has no time-out, for the last bytes in the transmitter. Each look waits
    // about the line time of what is still queued, so the drain ends close to the last byte
    // (a fixed poll interval would add up to itself to every exchange).
    int queued = 0;
    const auto start = SteadyClock::now();
    std::optional<int> limit;
    const auto charTime = std::chrono::microseconds(kBitsPerChar * 1'000'000 / std::max(settings_.baudRate, 1));
    while (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
        if (!limit && (timeouts_.writeMultiplierMs || timeouts_.writeConstantMs))
            limit = timeouts_.writeMultiplierMs * queued + timeouts_.writeConstantMs;
        if (limit && ElapsedMs(start) >= *limit) {
            lastError_ = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(std::clamp(charTime * queued, kMinDrainLook, kMaxDrainLook));
    }
    while (tcdrain(fd_) != 0) {
        if (errno != EINTR) {
            Fail(errno);
            return false;
        }
    }
    return true;
}

std::string SerialPort::ErrorText() const
{
    return lastError_ ? std::strerror(lastError_) : std::string();
}

} // namespace orvex
