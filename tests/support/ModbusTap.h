#pragma once
// A pseudo-terminal between a Modbus RTU master and its peer (the panel simulator's link) that
// passes every byte on and notes the register values the peer served in its read replies: an
// account of what the panel sent that does not go through the code under test.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvex::test {

class ModbusTap {
public:
    // peerDevice: the line of the peer; the master opens Path() instead.
    explicit ModbusTap(const std::string& peerDevice);
    ~ModbusTap();
    ModbusTap(const ModbusTap&) = delete;
    ModbusTap& operator=(const ModbusTap&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Path() const { return path_; }

    // The values register reg of slave had in the peer's read replies (function 3), oldest first.
    std::vector<uint16_t> Served(int slave, int reg) const;

private:
    struct Read {
        int slave;
        int start;
        int count;
    };

    void Run();
    void TakeRequests();
    void TakeReplies();

    int peer_ = -1;
    int master_ = -1;
    int slaveKeep_ = -1;
    std::string path_;
    bool ready_ = false;
    std::vector<uint8_t> requests_;
    std::vector<uint8_t> replies_;
    std::deque<Read> pending_;
    mutable std::mutex mutex_;
    std::map<std::pair<int, int>, std::vector<uint16_t>> served_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace orvex::test
