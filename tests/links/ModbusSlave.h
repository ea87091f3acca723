#pragma once
// The panel side of a Modbus RTU line, played by libmodbus: one context and register map per
// slave address (a libmodbus context answers one address only), fed frame by frame through a
// socket pair so that libmodbus checks each request's CRC and builds each reply; the reply can
// then be spoiled on its way to the line. Runs in a thread of its own on the pty master.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

struct _modbus;
struct _modbus_mapping_t;

namespace orvex::test {

class ModbusSlave {
public:
    // How the next replies are spoiled.
    struct Faults {
        bool silent = false;       // no reply at all
        int noiseBytes = 0;        // stray bytes (0xAA) sent before the reply
        bool wrongCrc = false;     // last CRC byte inverted
        int cutAfter = -1;         // only this many reply bytes sent
        int delayMs = 0;           // the reply starts this late
        int byteGapMs = 0;         // the reply goes out byte by byte, this far apart
        int extraBytes = 0;        // bytes (0x00) sent after the reply
    };

    ModbusSlave(int masterFd, const std::vector<int>& addresses, int registerCount = 10000);
    ~ModbusSlave();
    ModbusSlave(const ModbusSlave&) = delete;
    ModbusSlave& operator=(const ModbusSlave&) = delete;

    void SetFaults(const Faults& faults);
    uint16_t Register(int address, int reg) const;
    void SetRegister(int address, int reg, uint16_t value);
    // Requests that libmodbus refused (a wrong CRC, for one) and requests answered.
    int Refused() const { return refused_; }
    int Answered() const { return answered_; }

private:
    struct Unit {
        _modbus* ctx = nullptr;
        _modbus_mapping_t* map = nullptr;
    };

    void Run();
    std::vector<uint8_t> ReadFrame();
    void Serve(const std::vector<uint8_t>& request);
    std::vector<uint8_t> Spoil(std::vector<uint8_t> reply) const;

    int master_;
    int pair_[2] = {-1, -1};
    std::map<int, Unit> units_;
    mutable std::mutex mutex_;
    Faults faults_;
    std::atomic<bool> stop_{false};
    std::atomic<int> refused_{0};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

} // namespace orvex::test
