#pragma once
// The panel side of a Modbus RTU line, played by libmodbus: the independent peer for the
// Modbus master and the flotation controller. One context and register map per slave address
// (a libmodbus context answers one address only), fed frame by frame through a socket pair so
// that libmodbus checks each request's CRC and builds each reply; the reply can then be spoiled
// on its way to the line. Runs in a thread of its own on the pty master: a line the test owns,
// or a pseudo-terminal of its own whose other end (Path()) the controller opens.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _modbus;
struct _modbus_mapping_t;

namespace orvex::test {

class ModbusSlave {
public:
    // How the next replies are spoiled.
    struct Faults {
        bool silent = false;   // no reply at all
        int noiseBytes = 0;    // stray bytes (0xAA) sent before the reply
        bool wrongCrc = false; // last CRC byte inverted
        int cutAfter = -1;     // only this many reply bytes sent
        int delayMs = 0;       // the reply starts this late
        int byteGapMs = 0;     // the reply goes out byte by byte, this far apart
        int extraBytes = 0;    // bytes (0x00) sent after the reply
    };

    // On the master end of a line the caller owns.
    ModbusSlave(int masterFd, const std::vector<int>& addresses, int registerCount = 10000);
    // On a pseudo-terminal of its own, answering address.
    explicit ModbusSlave(int address = 1);
    ~ModbusSlave();
    ModbusSlave(const ModbusSlave&) = delete;
    ModbusSlave& operator=(const ModbusSlave&) = delete;

    // The own pseudo-terminal: whether it opened, and the device the controller opens.
    bool Ready() const { return ready_; }
    const std::string& Path() const { return path_; }

    void SetFaults(const Faults& faults);
    void SetSilent(bool silent);
    uint16_t Register(int address, int reg) const;
    void SetRegister(int address, int reg, uint16_t value);
    // The registers of the first address (the one of the own pseudo-terminal).
    void SetWord(int reg, uint16_t value);
    // A float over two registers, high word first, as the flotation panel keeps them.
    void SetFloat(int reg, float value);
    float Float(int reg) const;
    // Number of writes (function 16) that began at register reg.
    int Writes(int reg) const;
    // Writes beginning at reg are answered but not stored: the read-back never confirms them.
    void IgnoreWritesTo(int reg);
    // The next count requests that begin at register reg get no reply and change nothing.
    void SilenceRequestsTo(int reg, int count);

    // Requests that libmodbus refused (a wrong CRC, for one) and requests answered.
    int Refused() const { return refused_; }
    int Answered() const { return answered_; }

private:
    struct Unit {
        _modbus* ctx = nullptr;
        _modbus_mapping_t* map = nullptr;
    };

    void Open(const std::vector<int>& addresses, int registerCount);
    void Run();
    void Serve(const std::vector<uint8_t>& request);
    std::vector<uint8_t> Spoil(std::vector<uint8_t> reply) const;

    int master_ = -1;
    int ownMaster_ = -1;
    int ownSlave_ = -1; // kept open: the pty lives on while the controller reopens it
    std::string path_;
    bool ready_ = false;
    int pair_[2] = {-1, -1};
    std::map<int, Unit> units_;
    int firstAddress_ = 0;
    int registerCount_ = 0;
    mutable std::mutex mutex_;
    Faults faults_;
    std::map<int, int> writes_;
    std::map<int, bool> ignored_;
    std::map<int, int> silenced_;
    std::atomic<bool> stop_{false};
    std::atomic<int> refused_{0};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

} // namespace orvex::test
