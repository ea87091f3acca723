#pragma once
// A Modbus RTU slave (libmodbus) on the master side of a pseudo-terminal, served by a thread of
// its own: the independent peer for the flotation controller's reads and writes. Registers are
// set and read by the test; the slave can be made silent and told to ignore writes.

#include <modbus/modbus.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace orvex::test {

class ModbusSlave {
public:
    explicit ModbusSlave(int address = 1)
    {
        int slave = -1;
        char name[128] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
            return;
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        path_ = name;
        slaveKeep_ = slave; // keeps the pty alive while the controller reopens it
        mapping_ = modbus_mapping_new(0, 0, kRegisters, 0);
        ctx_ = modbus_new_rtu("/dev/null", 19200, 'N', 8, 1);
        modbus_set_slave(ctx_, address);
        modbus_set_socket(ctx_, master_);
        modbus_set_indication_timeout(ctx_, 0, 100'000);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ModbusSlave()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (ctx_) {
            modbus_set_socket(ctx_, -1);
            modbus_free(ctx_);
        }
        if (mapping_)
            modbus_mapping_free(mapping_);
        if (master_ >= 0)
            close(master_);
        if (slaveKeep_ >= 0)
            close(slaveKeep_);
    }
    ModbusSlave(const ModbusSlave&) = delete;
    ModbusSlave& operator=(const ModbusSlave&) = delete;

    bool Ready() const { return ctx_ != nullptr && mapping_ != nullptr; }
    const std::string& Path() const { return path_; }

    void SetWord(int address, uint16_t value)
    {
        std::lock_guard lock(mutex_);
        mapping_->tab_registers[address] = value;
    }
    void SetFloat(int address, float value)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        std::lock_guard lock(mutex_);
        mapping_->tab_registers[address] = static_cast<uint16_t>(bits >> 16);
        mapping_->tab_registers[address + 1] = static_cast<uint16_t>(bits & 0xFFFF);
    }
    float Float(int address)
    {
        std::lock_guard lock(mutex_);
        const uint32_t bits = (uint32_t(mapping_->tab_registers[address]) << 16) | mapping_->tab_registers[address + 1];
        float value = 0;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    // Number of writes (function 16) that reached a register address.
    int Writes(int address)
    {
        std::lock_guard lock(mutex_);
        auto it = writes_.find(address);
        return it == writes_.end() ? 0 : it->second;
    }
    void SetSilent(bool silent) { silent_ = silent; }
    // Writes to address are answered but not stored: the read-back never confirms them.
    void IgnoreWritesTo(int address)
    {
        std::lock_guard lock(mutex_);
        ignored_[address] = true;
    }

private:
    static constexpr int kRegisters = 10'000;

    void Serve()
    {
        uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!stop_) {
            const int length = modbus_receive(ctx_, query);
            if (length <= 0 || silent_)
                continue;
            // A panel answers only after the request has left the line and the frame gap has
            // passed; an instant answer on a pty would be purged by the master with its echo.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int function = query[1];
            const int address = (query[2] << 8) | query[3];
            std::lock_guard lock(mutex_);
            uint16_t saved[2] = {mapping_->tab_registers[address], mapping_->tab_registers[address + 1]};
            modbus_reply(ctx_, query, length, mapping_);
            if (function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
                ++writes_[address];
                if (ignored_.count(address)) {
                    mapping_->tab_registers[address] = saved[0];
                    mapping_->tab_registers[address + 1] = saved[1];
                }
            }
        }
    }

    int master_ = -1;
    int slaveKeep_ = -1;
    std::string path_;
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    std::mutex mutex_;
    std::map<int, int> writes_;
    std::map<int, bool> ignored_;
    std::atomic<bool> silent_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace orvex::test
