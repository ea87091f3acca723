#pragma once
// The byte link under the panel protocols: a serial port in production, a scripted in-memory
// link in unit tests. Owned and used by one poll thread; nothing here is thread-safe.

#include <array>
#include <cstdint>
#include <string>

namespace orvex {

// Line speeds a panel link may be opened at; anything else is refused by the protocols.
inline constexpr std::array<int, 15> kLinkSpeeds{110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                                 19200, 38400, 56000, 57600, 115200, 128000, 256000};

constexpr bool IsLinkSpeed(int baudRate)
{
    for (int speed : kLinkSpeeds) {
        if (speed == baudRate)
            return true;
    }
    return false;
}

// Line settings besides the fixed 8 data bits, no parity, one stop bit, XON/XOFF off.
struct LineSettings {
    int baudRate = 9600;
    // Hardware flow control off and the RTS line dropped.
    bool rtsControlOff = false;
};

// Windows-style time-outs in milliseconds. A read of n bytes returns when n bytes have arrived,
// when the gap between two bytes exceeds readIntervalMs (0: no gap limit), or when
// readMultiplierMs*n + readConstantMs have passed (both 0: no total limit). A write of n bytes
// takes at most writeMultiplierMs*n + writeConstantMs (both 0: no limit).
struct LinkTimeouts {
    int readIntervalMs = 0;
    int readMultiplierMs = 0;
    int readConstantMs = 0;
    int writeMultiplierMs = 0;
    int writeConstantMs = 0;
};

enum class OpenResult {
    Ok,
    CannotOpen,        // missing, held by another process, not a terminal
    CannotGetSettings, // the current line settings could not be read
    CannotSetSettings, // the line settings were refused
};

class ByteLink {
public:
    virtual ~ByteLink() = default;

    // Opens portName exclusively and applies settings. On failure the link stays closed.
    virtual OpenResult Open(const std::string& portName, const LineSettings& settings) = 0;
    virtual void Close() = 0;
    // True from a successful Open until Close, also while a vanished device awaits its reopen.
    virtual bool IsOpen() const = 0;
    virtual void SetTimeouts(const LinkTimeouts& timeouts) = 0;

    // Returns the bytes written (fewer when the write time-out ran out), -1 on failure.
    virtual int Write(const uint8_t* data, int length) = 0;
    // Returns the bytes read (0 when the time-outs ran out first), -1 on failure.
    virtual int Read(uint8_t* data, int length) = 0;
    // Received bytes not yet read, -1 on failure.
    virtual int WaitingBytes() = 0;
    // Discards what was received and not yet read.
    virtual bool Purge() = 0;
    // Waits until the written bytes have left the driver.
    virtual bool Drain() = 0;

    // The system's words for the last failure, for logs.
    virtual std::string ErrorText() const = 0;
};

} // namespace orvex
