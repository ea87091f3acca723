#pragma once
// TAsciiLink: ASCII request/reply lines with one plant panel over one serial port, and the
// panel's register operations (words, longs, bits) on top of them. In emulation mode the
// register operations work on three in-memory lists instead of the port.
//
// Threads: meant to be driven by one poll thread, but safe when several share an instance (as
// the jig controllers do when their settings files are missing): every port access and every
// register operation holds the exchange lock. Exchanges wait at most 250 ms for it; opening and
// closing wait until a running exchange has ended. Texts and lists are guarded by a short-lived
// field lock and read as copies; counters and flags are atomic.

#include "Clock.h"
#include "FrameRing.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace orvex {

class ByteLink;

class TAsciiLink {
public:
    // A link on a real serial port.
    TAsciiLink();
    // A link on port (closed); tests hand in scripted links and a fake clock.
    explicit TAsciiLink(std::unique_ptr<ByteLink> port, const Clock& clock = DefaultClock());
    ~TAsciiLink();
    TAsciiLink(const TAsciiLink&) = delete;
    TAsciiLink& operator=(const TAsciiLink&) = delete;

    // Properties. Writes to a different value have the behaviour noted; reads give copies.
    std::string PortName() const;
    void SetPortName(const std::string& name); // refused while open
    std::string QueryString() const;
    void SetQueryString(const std::string& query); // stored as is; clears Sended
    std::string ResultStr() const;
    void SetResultStr(const std::string& text);
    int32_t SendCounter() const { return sendCounter_.load(); }
    void SetSendCounter(int32_t value) { sendCounter_.store(value); }
    int32_t ErrorCounter() const { return errorCounter_.load(); }
    void SetErrorCounter(int32_t value) { errorCounter_.store(value); }
    std::string Status() const;
    void SetStatus(const std::string& text);
    bool Active() const { return active_.load(); }
    void SetActive(bool active); // true opens with Speed, false closes
    bool Sended() const { return sended_.load(); }
    void SetSended(bool send); // true sends QueryString once
    int32_t Speed() const { return speed_.load(); }
    void SetSpeed(int32_t speed); // refused while open
    bool Recived() const { return recived_.load(); }
    void SetRecived(bool receive); // true receives one line into ResultStr
    std::string STX() const;
    void SetSTX(const std::string& stx);
    std::string CRC() const;
    void SetCRC(const std::string& crc); // no effect: the checksum is always computed
    std::string CommandLine() const;
    void SetCommandLine(const std::string& line); // rebuilds QueryString on change
    int32_t UnitID() const { return unitID_.load(); }
    void SetUnitID(int32_t id); // rebuilds QueryString on change
    std::string STX1() const;
    void SetSTX1(const std::string& stx1);
    bool EmulFlag() const { return emulFlag_.load(); }
    void SetEmulFlag(bool on) { emulFlag_.store(on); }
    std::vector<std::string> EmulBitArray() const;
    void SetEmulBitArray(std::vector<std::string> list);
    std::vector<std::string> EmulIntArray() const;
    void SetEmulIntArray(std::vector<std::string> list);
    std::vector<std::string> EmulLongArray() const;
    void SetEmulLongArray(std::vector<std::string> list);

    // Register operations. Reads return true when all count values were read; writes return
    // the validation result of the reply. values / bits must hold at least count entries.
    bool GetIntArray(int32_t start, int32_t count, std::span<int32_t> values, bool isLong);
    bool SetIntArray(int32_t start, int32_t count, std::span<const int32_t> values, bool isLong);
    bool GetBitArray(int32_t start, int32_t count, std::span<bool> bits);
    bool SetBitArray(int32_t start, int32_t count, std::span<const bool> bits);

    // Sends QueryString and receives one line into answer. True when both succeeded.
    bool SendCommand(std::string& answer);
    // SendCommand, then validation; answer keeps only the data part. True for a valid reply.
    bool GetQueryRez(std::string& answer);
    // Sends text + CR. False (nothing counted) while closed; false with a counted error when
    // the write fails or the request would not fit the 100-byte send buffer.
    bool SendString(const std::string& text);
    // One line without its CR, or "" on failure (no port, over 900 characters, over 1000 ms).
    std::string ReciveString();
    static std::string CalcCRC(const std::string& text);
    void UpdateQueryString();
    // Opens and configures the port at speed. False with a counted error text on failure.
    bool ConnectToPort(int32_t speed);
    // Status := text and one more error.
    void ErrMessage(const std::string& text);

    // The frame monitor of this line: every validated exchange (the register operations) is
    // written there after it has ended; none while null. Set before the line is polled.
    void SetFrameRing(FrameRing* ring) { frames_.store(ring); }
    FrameRing* Frames() const { return frames_.load(); }
    // Sequence number of the last exchange written to the frame monitor, 0 when none.
    uint64_t LastFrame() const { return lastFrame_.load(); }

    // Limits of the protocol buffers.
    static constexpr std::size_t kSendBufferSize = 100; // request + CR
    static constexpr std::size_t kMaxReplyChars = 900;  // before the CR
    static constexpr int kLockWaitMs = 250;
    static constexpr int kLineTimeMs = 1000;

private:
    // The exchange lock: a flag under a mutex, so that taking it can give up after a time.
    class ExchangeLock {
    public:
        // waitMs < 0 waits for as long as it takes.
        bool Take(int waitMs);
        void Release();

    private:
        std::mutex mutex_;
        std::condition_variable released_;
        bool taken_ = false;
    };
    // Holds the exchange lock for a scope when it could be taken.
    class ExchangeGuard {
    public:
        ExchangeGuard(ExchangeLock& lock, int waitMs) : lock_(lock), held_(lock.Take(waitMs)) {}
        ~ExchangeGuard()
        {
            if (held_)
                lock_.Release();
        }
        ExchangeGuard(const ExchangeGuard&) = delete;
        ExchangeGuard& operator=(const ExchangeGuard&) = delete;
        bool Held() const { return held_; }

    private:
        ExchangeLock& lock_;
        const bool held_;
    };

    // True (and the error reported) when the guard did not get the lock.
    bool LockRefused(const ExchangeGuard& guard);
    // The line operations for a caller that holds the exchange lock.
    bool ConnectLocked(int32_t speed);
    bool SendLocked(const std::string& text);
    // ok is false exactly when an error was reported.
    std::string ReceiveLocked(bool& ok);
    bool SendCommandLocked(std::string& answer);
    bool GetQueryRezLocked(std::string& answer);
    bool EmulGetInts(int32_t start, int32_t count, std::span<int32_t> values, bool isLong);
    bool EmulSetInts(int32_t start, int32_t count, std::span<const int32_t> values, bool isLong);
    bool EmulGetBits(int32_t start, int32_t count, std::span<bool> bits);
    bool EmulSetBits(int32_t start, int32_t count, std::span<const bool> bits);
    // Stores line as CommandLine and runs the validated exchange, all under the exchange lock.
    bool Exchange(const std::string& line, std::string& data);

    // What the frame monitor keeps of the exchange under way (under the exchange lock).
    struct ExchangeCapture {
        bool on = false;
        std::string request;
        bool sent = false;
        int64_t sentAtUs = 0; // on the link's clock
        bool gotByte = false;
        int64_t firstByteAtUs = 0;
        std::string line;   // the bytes received, the CR included when it came
        bool ended = false; // the CR came
        bool tooLong = false;
    };
    void RecordExchange(FrameRing& frames, int64_t startUs, bool received, int check);

    const Clock& clock_;

    // Exchange lock: serialises port access and whole register operations.
    ExchangeLock exchangeLock_;
    std::unique_ptr<ByteLink> port_;    // only touched under the exchange lock
    std::atomic<bool> portOpen_{false}; // port_ is open; readable without the lock

    // Field lock: never held while waiting for anything.
    mutable std::mutex fieldsMutex_;
    std::string portName_ = "COM1";
    std::string queryString_;
    std::string resultStr_;
    std::string status_;
    std::string stx_ = "/";
    std::string crc_;
    std::string commandLine_;
    std::string stx1_ = "/A";
    std::vector<std::string> emulBitArray_;
    std::vector<std::string> emulIntArray_;
    std::vector<std::string> emulLongArray_;

    std::atomic<int32_t> sendCounter_{0};
    std::atomic<int32_t> errorCounter_{0};
    std::atomic<bool> active_{false};
    std::atomic<bool> sended_{false};
    std::atomic<int32_t> speed_{57600};
    std::atomic<bool> recived_{false};
    std::atomic<int32_t> unitID_{1};
    std::atomic<bool> emulFlag_{false};

    std::atomic<FrameRing*> frames_{nullptr};
    std::atomic<uint64_t> lastFrame_{0};
    ExchangeCapture capture_;
};

} // namespace orvex
