/*
 * Copies bytes both ways between the master end of a new pty and an opened peer device, on a
 * worker thread, and rebuilds the Modbus RTU frames passing each way. Each function-3 request with
 * a good CRC queues a pending read. Each reply to a read takes the oldest pending entry, and a
 * whole matching reply records every word it carries under its slave and register. Frame lengths
 * come from the function code alone, and a frame that cannot be measured or checked clears its
 * buffer. Only the worker touches requests_, replies_ and pending_; served_ is shared with Served
 * under the mutex.
 */
#include "ModbusTap.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace orvex::test {

namespace {

// Function codes the tap can measure: read holding registers, write single register, write
// multiple registers.
constexpr uint8_t kReadHolding = 3;
constexpr uint8_t kWriteSingle = 6;
constexpr uint8_t kWriteMultiple = 16;

void MakeRaw(int fd)
{
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
}

// The Modbus RTU CRC-16, computed bit by bit with no table.
uint16_t Crc16(const uint8_t* data, size_t length)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// The frame's last two bytes must hold the CRC low byte first. Callers pass a length of at least 5
// that fits in bytes.
bool CrcOk(const std::vector<uint8_t>& bytes, size_t length)
{
    const uint16_t crc = Crc16(bytes.data(), length - 2);
    return bytes[length - 2] == (crc & 0xFF) && bytes[length - 1] == (crc >> 8);
}

// Length of the frame at the start of bytes: 0 while incomplete, -1 when it cannot be told.
int RequestLength(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 2)
        return 0;
    switch (bytes[1]) {
    case kReadHolding:
    case kWriteSingle:
        return 8;
    case kWriteMultiple:
        // Function 16: address, function, start (2), count (2), byte count, data, CRC (2), so 9 +
        // byte count; two registers give 13 bytes.
        return bytes.size() < 7 ? 0 : 9 + bytes[6];
    default:
        return -1;
    }
}

// Same convention as RequestLength: 0 while the length is not known yet, -1 for an unknown
// function.
int ReplyLength(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 3)
        return 0;
    // Exception reply: address, function with the top bit set, exception code, CRC (2).
    if (bytes[1] & 0x80)
        return 5;
    switch (bytes[1]) {
    case kReadHolding:
        // Address, function, byte count, data, CRC (2): two registers give 5 + 4 = 9 bytes.
        return 5 + bytes[2];
    case kWriteSingle:
    case kWriteMultiple:
        // These replies echo the request's first six bytes plus CRC.
        return 8;
    default:
        return -1;
    }
}

} // namespace

ModbusTap::ModbusTap(const std::string& peerDevice)
{
    // O_NOCTTY keeps the opened device from becoming this process's controlling terminal.
    peer_ = ::open(peerDevice.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    // On any failure the tap stays not ready and starts no thread. The destructor closes whatever
    // did open.
    if (peer_ < 0 || openpty(&master_, &slaveKeep_, name, nullptr, nullptr) != 0)
        return;
    MakeRaw(peer_);
    MakeRaw(slaveKeep_);
    path_ = name;
    ready_ = true;
    thread_ = std::thread([this] { Run(); });
}

ModbusTap::~ModbusTap()
{
    stop_ = true;
    // The thread exists only when the constructor reached ready_.
    if (thread_.joinable())
        thread_.join();
    for (int fd : {peer_, master_, slaveKeep_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

// Returns a copy, empty for a slave and register never served.
std::vector<uint16_t> ModbusTap::Served(int slave, int reg) const
{
    std::lock_guard lock(mutex_);
    const auto it = served_.find({slave, reg});
    return it == served_.end() ? std::vector<uint16_t>{} : it->second;
}

void ModbusTap::Run()
{
    while (!stop_) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {peer_, POLLIN, 0}};
        // The 50 ms limit lets the loop check stop_ while the line is idle.
        if (::poll(fds, 2, 50) <= 0)
            continue;
        uint8_t chunk[512];
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n > 0) {
                (void)!::write(peer_, chunk, static_cast<size_t>(n));
                requests_.insert(requests_.end(), chunk, chunk + n);
                TakeRequests();
            }
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(peer_, chunk, sizeof chunk);
            if (n > 0) {
                (void)!::write(master_, chunk, static_cast<size_t>(n));
                replies_.insert(replies_.end(), chunk, chunk + n);
                TakeReplies();
            }
        }
    }
}

void ModbusTap::TakeRequests()
{
    for (int length = RequestLength(requests_); length != 0; length = RequestLength(requests_)) {
        // An incomplete frame stays buffered until more bytes arrive.
        if (length > 0 && static_cast<size_t>(length) > requests_.size())
            return;
        if (length < 0 || !CrcOk(requests_, static_cast<size_t>(length))) {
            // Clearing the buffer also drops any bytes after the bad frame.
            requests_.clear(); // out of step: the next request starts afresh
            return;
        }
        if (requests_[1] == kReadHolding)
            pending_.push_back({requests_[0], (requests_[2] << 8) | requests_[3], (requests_[4] << 8) | requests_[5]});
        requests_.erase(requests_.begin(), requests_.begin() + length);
    }
}

void ModbusTap::TakeReplies()
{
    for (int length = ReplyLength(replies_); length != 0; length = ReplyLength(replies_)) {
        if (length < 0 || static_cast<size_t>(length) > replies_.size()) {
            if (length < 0)
                replies_.clear();
            return;
        }
        const bool whole = CrcOk(replies_, static_cast<size_t>(length));
        // Replies are paired with requests in order: each read reply takes the oldest pending
        // read.
        if (whole && replies_[1] == kReadHolding && !pending_.empty()) {
            const Read read = pending_.front();
            pending_.pop_front();
            // A reply from another slave or with the wrong byte count still uses up the pending
            // read but records nothing. For count 2 the byte count must be 4, with words at bytes
            // 3–4 and 5–6.
            if (read.slave == replies_[0] && replies_[2] == 2 * read.count) {
                std::lock_guard lock(mutex_);
                for (int i = 0; i < read.count; ++i)
                    served_[{read.slave, read.start + i}].push_back(
                        static_cast<uint16_t>((replies_[3 + 2 * i] << 8) | replies_[4 + 2 * i]));
            }
        } else if (!pending_.empty() && (replies_[1] & 0x7F) == kReadHolding) {
            // Keeps pending_ in step with the read replies; write replies never touch it.
            pending_.pop_front(); // an exception or a spoiled reply to a read
        }
        replies_.erase(replies_.begin(), replies_.begin() + length);
    }
}

} // namespace orvex::test
