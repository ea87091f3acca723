/*
 * Answers Modbus RTU requests on a pty master with libmodbus, on a worker thread that Open starts.
 * Run reads each request up to a quiet gap, and Serve picks the unit by the request's first byte.
 * Serve writes the request into one end of a socket pair, where that unit's context checks it with
 * modbus_receive and builds the answer with modbus_reply. The answer is read back from the pair,
 * changed by the current Faults in Spoil, delayed, and written to the line whole or byte by byte.
 * One mutex guards the register maps, fault settings and the write, ignore and silence tables
 * shared with the test thread.
 */
#include "ModbusSlave.h"

#include <modbus/modbus.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <thread>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace orvex::test {

namespace {

// Quiet time that ends a request frame on the line.
constexpr int kFrameGapMs = 5;

// Reads until the line goes quiet: up to waitMs for the first byte, then up to gapMs between later
// reads. It returns what arrived, which is empty when nothing came within waitMs or poll or read
// failed. With waitMs 10 and gapMs 5, bytes 1 ms apart form one frame and a 5 ms pause ends it.
// With gapMs 0 it takes only what is already buffered.
std::vector<uint8_t> ReadAvailable(int fd, int waitMs, int gapMs = kFrameGapMs)
{
    std::vector<uint8_t> bytes;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, bytes.empty() ? waitMs : gapMs) <= 0 || !(p.revents & POLLIN))
            return bytes;
        uint8_t chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return bytes;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

} // namespace

// On the caller's line no pty is opened, so Ready() stays false, Path() stays empty and master_ is
// never closed here.
ModbusSlave::ModbusSlave(int masterFd, const std::vector<int>& addresses, int registerCount) : master_(masterFd)
{
    Open(addresses, registerCount);
}

// Opens its own pty with the slave end in raw mode so frame bytes pass unaltered. Path() names
// that slave end for the controller. A failed openpty throws, and ready_ is set only after Open
// has succeeded.
ModbusSlave::ModbusSlave(int address)
{
    char name[128] = {};
    if (openpty(&ownMaster_, &ownSlave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    termios tio{};
    tcgetattr(ownSlave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(ownSlave_, TCSANOW, &tio);
    path_ = name;
    master_ = ownMaster_;
    Open({address}, 10000);
    ready_ = true;
}

void ModbusSlave::Open(const std::vector<int>& addresses, int registerCount)
{
    // pair_[0] is the socket every context reads requests from and writes replies to. Serve uses
    // pair_[1] to feed requests in and read replies out.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair_) != 0)
        throw std::runtime_error("socketpair failed");
    // An empty address list throws std::out_of_range here.
    firstAddress_ = addresses.at(0);
    registerCount_ = registerCount;
    for (int address : addresses) {
        Unit unit;
        // The device name is never opened: modbus_set_socket below gives the context the socket
        // pair instead. Each map holds only registerCount holding registers.
        unit.ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
        unit.map = modbus_mapping_new(0, 0, registerCount, 0);
        if (!unit.ctx || !unit.map)
            throw std::runtime_error("libmodbus context failed");
        modbus_set_slave(unit.ctx, address);
        modbus_set_socket(unit.ctx, pair_[0]);
        units_[address] = unit;
    }
    // Started last, after units_ is filled, because Run and Serve read units_ and pair_.
    thread_ = std::thread([this] { Run(); });
}

ModbusSlave::~ModbusSlave()
{
    // Run checks stop_ once per pass, so join returns after at most one wait of about 10 ms plus
    // the request being served.
    stop_ = true;
    thread_.join();
    for (auto& [address, unit] : units_) {
        // Detaches the shared socket from each context, so pair_[0] is closed only once, below.
        modbus_set_socket(unit.ctx, -1);
        modbus_free(unit.ctx);
        modbus_mapping_free(unit.map);
    }
    ::close(pair_[0]);
    ::close(pair_[1]);
    // Both are -1 on the caller's-line constructor, so only an own pty is closed here.
    for (int fd : {ownMaster_, ownSlave_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void ModbusSlave::SetSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    faults_.silent = silent;
}

void ModbusSlave::SetWord(int reg, uint16_t value)
{
    SetRegister(firstAddress_, reg, value);
}

// High word first: 1.0f (bits 0x3F800000) sets reg to 0x3F80 and reg + 1 to 0x0000.
void ModbusSlave::SetFloat(int reg, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    std::lock_guard lock(mutex_);
    uint16_t* registers = units_.at(firstAddress_).map->tab_registers;
    registers[reg] = static_cast<uint16_t>(bits >> 16);
    registers[reg + 1] = static_cast<uint16_t>(bits & 0xFFFF);
}

// Reverses SetFloat by joining reg (high) and reg + 1 (low) into the float's bits.
float ModbusSlave::Float(int reg) const
{
    std::lock_guard lock(mutex_);
    const uint16_t* registers = units_.at(firstAddress_).map->tab_registers;
    const uint32_t bits = (uint32_t(registers[reg]) << 16) | registers[reg + 1];
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Counts writes as well when IgnoreWritesTo has made them unstored; 0 for a register never
// written.
int ModbusSlave::Writes(int reg) const
{
    std::lock_guard lock(mutex_);
    const auto it = writes_.find(reg);
    return it == writes_.end() ? 0 : it->second;
}

void ModbusSlave::IgnoreWritesTo(int reg)
{
    std::lock_guard lock(mutex_);
    // Serve then restores reg and reg + 1 after each function-16 write that starts at reg.
    ignored_[reg] = true;
}

void ModbusSlave::SilenceRequestsTo(int reg, int count)
{
    std::lock_guard lock(mutex_);
    // Replaces any earlier count for reg; a count of 0 silences nothing.
    silenced_[reg] = count;
}

void ModbusSlave::SetFaults(const Faults& faults)
{
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

// at() throws for an address without a unit; reg is not checked against the map size.
uint16_t ModbusSlave::Register(int address, int reg) const
{
    std::lock_guard lock(mutex_);
    return units_.at(address).map->tab_registers[reg];
}

void ModbusSlave::SetRegister(int address, int reg, uint16_t value)
{
    std::lock_guard lock(mutex_);
    units_.at(address).map->tab_registers[reg] = value;
}

void ModbusSlave::Run()
{
    // Serves one request per pass; the 10 ms wait keeps the stop_ check regular while the line is
    // idle.
    while (!stop_) {
        const std::vector<uint8_t> request = ReadAvailable(master_, 10);
        if (!request.empty())
            Serve(request);
    }
}

void ModbusSlave::Serve(const std::vector<uint8_t>& request)
{
    std::vector<uint8_t> reply;
    {
        std::lock_guard lock(mutex_);
        // The first byte is the slave address; frames for other addresses get no reply and are
        // counted in neither Refused nor Answered.
        const auto unit = units_.find(request[0]);
        if (unit == units_.end())
            return; // another slave's frame: a panel keeps quiet
        // Passing the request through the socket lets libmodbus read it as if from a line. A short
        // write drops the request.
        if (::write(pair_[1], request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            return;
        uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
        // A length of 0 or less means libmodbus refused the frame, for example for its CRC.
        const int length = modbus_receive(unit->second.ctx, frame);
        if (length <= 0) {
            ++refused_;
            // Drains leftovers from pair_[0] so the next request's bytes do not follow stale ones.
            ReadAvailable(pair_[0], 0, 0); // whatever libmodbus left unread
            return;
        }
        uint16_t* registers = unit->second.map->tab_registers;
        const int function = frame[1];
        // Start register, big-endian in bytes 2 and 3: 01 03 00 64 … gives reg 100.
        const int reg = (frame[2] << 8) | frame[3];
        // A silenced request leaves before modbus_reply, so it changes no register, gets no reply
        // and is not counted as answered.
        if (auto silenced = silenced_.find(reg); silenced != silenced_.end() && silenced->second > 0) {
            --silenced->second;
            return;
        }
        // Both words must be inside the map: with 10000 registers, reg 9998 passes and reg 9999
        // does not, so its write is never undone.
        const bool inMap = reg + 1 < registerCount_;
        // The two words are saved before modbus_reply stores the write, so an ignored write can be
        // rolled back.
        const uint16_t saved[2] = {inMap ? registers[reg] : uint16_t(0), inMap ? registers[reg + 1] : uint16_t(0)};
        if (modbus_reply(unit->second.ctx, frame, length, unit->second.map) < 0)
            return;
        if (function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
            ++writes_[reg];
            // Only the first two words of an ignored write are restored, the pair a float
            // occupies.
            if (inMap && ignored_.count(reg)) {
                registers[reg] = saved[0];
                registers[reg + 1] = saved[1];
            }
        }
        // libmodbus has written the whole reply by now.
        reply = ReadAvailable(pair_[1], 100, 0);
    }
    // Called after the lock is released, because Spoil takes the same non-recursive mutex.
    reply = Spoil(std::move(reply));
    // Counted even when Spoil makes the reply silent.
    ++answered_;
    Faults faults;
    {
        std::lock_guard lock(mutex_);
        // The faults are copied so the sleeps below run without the lock and the test thread can
        // change settings meanwhile.
        faults = faults_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(faults.delayMs));
    if (faults.byteGapMs <= 0) {
        if (!reply.empty())
            (void)!::write(master_, reply.data(), reply.size());
        return;
    }
    // The gap falls only between bytes: an 8-byte reply with byteGapMs 3 takes 21 ms after the
    // delay.
    for (size_t i = 0; i < reply.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(faults.byteGapMs));
        (void)!::write(master_, &reply[i], 1);
    }
}

// The order matters. Silent wins over everything. The CRC byte is inverted before the cut, so
// cutAfter 5 on an 8-byte reply drops it again. Noise and extra bytes are added after the cut, so
// cutAfter never trims them. A cutAfter at or beyond the reply size leaves the reply whole.
std::vector<uint8_t> ModbusSlave::Spoil(std::vector<uint8_t> reply) const
{
    std::lock_guard lock(mutex_);
    if (faults_.silent)
        return {};
    if (faults_.wrongCrc && !reply.empty())
        reply.back() ^= 0xFF;
    if (faults_.cutAfter >= 0 && faults_.cutAfter < static_cast<int>(reply.size()))
        reply.resize(static_cast<size_t>(faults_.cutAfter));
    reply.insert(reply.begin(), static_cast<size_t>(faults_.noiseBytes), 0xAA);
    reply.insert(reply.end(), static_cast<size_t>(faults_.extraBytes), 0x00);
    return reply;
}

} // namespace orvex::test
