#pragma once
// The master's end of a simulator line for byte-exact checks: raw mode, whole writes, reads
// that collect until the line has been quiet for a while.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class SerialPeer {
public:
    explicit SerialPeer(const std::string& path);
    ~SerialPeer();
    SerialPeer(const SerialPeer&) = delete;
    SerialPeer& operator=(const SerialPeer&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool send(const std::vector<uint8_t>& bytes);
    bool send(const std::string& text);
    // Bytes until `quiet` passes without one (or `limit` in all); the first byte is waited for
    // up to `firstWait` (default: quiet). hungUp() tells a dead line.
    std::vector<uint8_t> collect(std::chrono::milliseconds quiet, std::chrono::milliseconds limit,
                                 std::chrono::milliseconds firstWait = std::chrono::milliseconds(-1));
    std::string collectText(std::chrono::milliseconds quiet, std::chrono::milliseconds limit,
                            std::chrono::milliseconds firstWait = std::chrono::milliseconds(-1));
    bool hungUp() const { return hungUp_; }

private:
    int fd_ = -1;
    bool hungUp_ = false;
};
