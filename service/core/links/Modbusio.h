#pragma once
// Modbus RTU master over one serial link to the flotation panel: read a register, read a float
// held in two registers, write a float into two. Floats travel big-endian, high register first.
// Created, used and destroyed by the flotation poll thread only; Busy guards re-entry, no locks.

#include "ByteLink.h"
#include "Clock.h"
#include "FrameRing.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace orvex {

class TModBUS {
public:
    static constexpr int kMaxFrame = 500;          // bytes before the CRC
    static constexpr int kStrayBytesAllowed = 129; // skipped while hunting for the reply
    static constexpr int kReplyWindowMs = 400;
    static constexpr int kReplyCutOff = 501; // a longer reply is dropped
    static constexpr int kBufferSize = 1024;
    static constexpr int kBitsPerChar = 10; // start, 8 data, stop
    // Quiet line between two frames, in characters (Modbus RTU's t3.5).
    static constexpr double kFrameGapChars = 3.5;
    // The time-out file's values are held to these ranges (milliseconds), so that no file can
    // make a read or the drain wait for ever or overflow: a zero total limit is raised to 1 ms.
    static constexpr int kMaxIntervalMs = 1000;
    static constexpr int kMaxMultiplierMs = 100;
    static constexpr int kMaxConstantMs = 1000;
    static constexpr int kMaxFrameGapMs = 1000;

    // Waits the given time; the quiet gap before each request goes through it.
    using Sleeper = std::function<void(std::chrono::microseconds)>;

    // link: the line to talk over (a serial port when none is given); clock: for the reply
    // window and the quiet gap; sleep: a real sleep when none is given (fuzzing and benchmarks
    // replace it).
    explicit TModBUS(std::unique_ptr<ByteLink> link = nullptr, const Clock& clock = DefaultClock(),
                     Sleeper sleep = nullptr);
    ~TModBUS();
    TModBUS(const TModBUS&) = delete;
    TModBUS& operator=(const TModBUS&) = delete;

    ByteLink* PortHandle = nullptr; // the open line; null when closed
    std::string PortName = "COM1";
    int32_t BaudRate = 9600;
    bool Connected = false;
    int32_t DevAddr = 1;
    uint8_t FuncCode = 3;
    int32_t RxCount = 0; // reply bytes delivered by the last receive
    bool Busy = false;
    std::array<uint8_t, kBufferSize> TxBuf{};
    std::array<uint8_t, kBufferSize> RxBuf{};
    std::string LastError;
    std::string FaultText;
    bool FaultFlag = false;

    // Opens PortName at baudRate with the time-outs of its time-out file. False with LastError
    // set (or an error box for a speed not in the list); the link is then closed.
    bool Connect(int32_t baudRate);
    // The quiet gap kept before each request: 3.5 characters at the speed of Connect, or the
    // time-out file's longer FrameGap.
    std::chrono::microseconds FrameGap() const { return frameGap_; }
    // The time-outs in force since Connect, as read from the file and held to their ranges.
    const LinkTimeouts& Timeouts() const { return timeouts_; }
    void Disconnect();

    // One request/reply exchange with DevAddr and FuncCode. False only while Busy; the caller
    // judges the exchange by RxCount.
    bool ExecCommand(std::span<const uint8_t> payload, std::span<uint8_t> reply);
    // Function 3. False with LastError set on any failure, the value then untouched.
    bool ReadWord(uint16_t address, int32_t& value);
    bool ReadFloat(uint16_t address, float& value);
    // Function 16. True only when the slave echoed the write with a valid CRC.
    bool WriteFloat(uint16_t address, float value);

    // Sends frame (at most kMaxFrame bytes) followed by its CRC.
    bool SendComBlock(const uint8_t* frame, int length);
    // Collects one reply into reply (never beyond its size) and sets RxCount. The reply is
    // complete when the bytes its function implies are in (3 + byte count + 2 for function 3,
    // 8 for the echo of function 16), or when the line falls silent for the inter-byte limit;
    // bytes already waiting after that are taken too (a reply of 501 bytes or more is dropped).
    // The CRC is left to the caller, who knows how long the frame must be.
    bool ReciveComBlock(std::span<uint8_t> reply);
    // CRC-16 of Modbus RTU, sent low byte first.
    static uint16_t GetCRC(const uint8_t* bytes, int length);

    // The time-out file of a port: last component of its name + "SET.INI", in the current folder.
    static std::string TimeoutFileName(const std::string& portName);

    // The frame monitor of this line: every exchange is written there after it has ended
    // (none while null). Set between commands.
    void SetFrameRing(FrameRing* ring) { frames_ = ring; }
    FrameRing* Frames() const { return frames_; }
    // Sequence number of the last exchange written to the frame monitor, 0 when none.
    uint64_t LastFrame() const { return lastFrame_; }

private:
    struct FileTimeouts {
        LinkTimeouts link;
        int frameGapMs = 0;
    };
    FileTimeouts LoadTimeouts() const;
    bool HuntReplyStart();
    bool ReceiveReply(std::span<uint8_t> reply);
    // Reads up to the reply's implied length from position k; returns the new position or -1
    // when a read failed.
    int ReadImpliedRest(int k);
    int ReadWhileWaiting(int k);
    void KeepFrameGap();
    void MarkLineQuiet() { quietSinceUs_ = clock_.TickUs(); }
    bool ReadRegisters(uint16_t address, int count, std::span<uint8_t> reply);
    bool ValidWriteEcho(std::span<const uint8_t> reply, uint16_t address) const;
    void RecordExchange(int64_t startUs, bool sent, int requestLength);

    std::unique_ptr<ByteLink> link_;
    const Clock& clock_;
    Sleeper sleep_;
    LinkTimeouts timeouts_;
    std::chrono::microseconds frameGap_{0};
    // When the line was last busy (our request sent, or the reply read), in clock_'s ticks.
    int64_t quietSinceUs_ = 0;

    // What the frame monitor needs of the exchange under way.
    FrameRing* frames_ = nullptr;
    uint64_t lastFrame_ = 0;
    std::array<uint8_t, kStrayBytesAllowed + 1> stray_{};
    int strayCount_ = 0;
    int frameBytes_ = 0;        // reply bytes in RxBuf after the hunt
    int64_t sentAtUs_ = 0;      // the link's clock: a request's end
    int64_t firstByteAtUs_ = 0; // and its reply's first byte
    bool gotByte_ = false;
};

} // namespace orvex
