#pragma once
// A serial port over termios with the Windows-style time-outs the panel protocols rely on.
// A device that vanishes (USB adapter pulled, simulator line re-created) is closed at the first
// failing exchange and reopened under the same name and settings at a later one; until then
// every operation fails. Owned and used by one poll thread.

#include "ByteLink.h"

#include <string>

namespace orvex {

class SerialPort final : public ByteLink {
public:
    SerialPort() = default;
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    OpenResult Open(const std::string& portName, const LineSettings& settings) override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    void SetTimeouts(const LinkTimeouts& timeouts) override { timeouts_ = timeouts; }

    int Write(const uint8_t* data, int length) override;
    int Read(uint8_t* data, int length) override;
    int WaitingBytes() override;
    bool Purge() override;
    bool Drain() override;
    std::string ErrorText() const override;

    // "COMn" is /dev/ttyS<n-1>, a name with "/" is used as it stands, any other name is under /dev.
    static std::string DevicePath(const std::string& portName);
    // True while the device has vanished and not yet been reopened.
    bool DeviceLost() const { return open_ && fd_ < 0; }

private:
    OpenResult OpenDevice();
    OpenResult ApplySettings(int fd);
    // Reopens a vanished device; false while it is still away.
    bool Ready();
    // Records errno; a vanished device is closed so that a later exchange reopens it.
    void Fail(int error);
    void Lose(int error);
    void CloseDevice();

    int fd_ = -1;
    bool open_ = false;
    std::string portName_;
    LineSettings settings_;
    LinkTimeouts timeouts_;
    int lastError_ = 0;
};

} // namespace orvex
