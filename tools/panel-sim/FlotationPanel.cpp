/*
 * Simulates the two-section flotation panel as a Modbus RTU slave that serves both slave addresses
 * from its own register maps. onBytes gathers line bytes in rx_, takeFrames cuts them into
 * requests by function code and checks each CRC, and handleFrame refreshes the addressed slave's
 * map, applies the panel's faults and has replyFor build the reply. replyFor lets libmodbus write
 * the reply into a pipe and reads it back before Panel::sendReply schedules it. init must succeed
 * before any bytes arrive, because frame handling uses ctx_, maps_ and the pipe without checking
 * them.
 */
#include "FlotationPanel.h"

#include "PlantWave.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace panelsim {

namespace fm = flotation_map;

namespace {

// Modbus function 16, write multiple holding registers.
constexpr uint8_t kWriteMultiple = 16;
// Modbus exception code 3, illegal data value.
constexpr int kIllegalDataValue = 3;
constexpr Millis kFrameGapMs = 20; // silence that separates two frames
// The largest Modbus RTU frame; a longer buffer cannot be a request.
constexpr size_t kMaxFrame = 256;
constexpr double kModeCycleSec = 600;  // section 2 runs under manual control for the last
constexpr double kManualFromSec = 480; // two minutes of every ten

// Modbus CRC-16: starts at 0xFFFF and uses the reflected polynomial 0xA001. The low byte goes on
// the line first, which is the order takeFrames checks.
uint16_t crc16(const uint8_t* data, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Bytes a request of this function takes, 0 when more bytes are needed, -1 when unknown.
int requestLength(const std::vector<uint8_t>& rx)
{
    // The function code is byte 1, so the length is unknown until two bytes are in.
    if (rx.size() < 2)
        return 0;
    switch (rx[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        // Functions 1 to 6 send address, function, two 16-bit fields and the CRC, which makes 8
        // bytes.
        return 8;
    case 15:
    case 16:
        // Byte 6 is the data byte count: 7 header bytes, the data and 2 CRC bytes. For example,
        // writing two registers gives a count of 4 and a 13-byte frame.
        return rx.size() < 7 ? 0 : 9 + rx[6];
    default:
        return -1;
    }
}

// Stores the float high word first, at address and address + 1, so both must lie below kRegisters.
void putFloat(modbus_mapping_t* map, uint16_t address, float value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    map->tab_registers[address] = static_cast<uint16_t>(bits >> 16);
    map->tab_registers[address + 1] = static_cast<uint16_t>(bits & 0xFFFF);
}

float getFloat(const modbus_mapping_t* map, uint16_t address)
{
    // Reads the word order that putFloat writes.
    const uint32_t bits = (uint32_t(map->tab_registers[address]) << 16) | map->tab_registers[address + 1];
    return std::bit_cast<float>(bits);
}

// The float a write of two registers carries, high register first.
float frameFloat(const std::vector<uint8_t>& frame)
{
    // Bytes 7 to 10 are the data after address, function, start, count and byte count, most
    // significant first.
    return std::bit_cast<float>((uint32_t(frame[7]) << 24) | (uint32_t(frame[8]) << 16) | (uint32_t(frame[9]) << 8) |
                                frame[10]);
}

uint16_t toWord(double value)
{
    // Clamps, then rounds to the nearest word. For example, 120.6 gives 121 and -5 gives 0.
    return static_cast<uint16_t>(std::lround(std::clamp(value, 0.0, 65535.0)));
}

} // namespace

FlotationPanel::FlotationPanel(const std::string& linkPath, uint32_t seed)
    : Panel("puf", Protocol::Modbus, linkPath, seed)
{
}

// Detaches the pipe from the context before freeing it; the loop below closes both ends of the
// pipe.
FlotationPanel::~FlotationPanel()
{
    if (ctx_) {
        modbus_set_socket(ctx_, -1);
        modbus_free(ctx_);
    }
    for (auto* map : maps_)
        if (map)
            modbus_mapping_free(map);
    for (int fd : pipe_)
        if (fd >= 0)
            ::close(fd);
}

bool FlotationPanel::init(std::string& error)
{
    // The context never opens a device: its replies go into a pipe that we read back, so that
    // faults can be laid over them before they reach the line.
    ctx_ = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    // The pipe is non-blocking, so the read loop in replyFor stops on EAGAIN once the reply is
    // drained instead of hanging.
    if (!ctx_ || ::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("libmodbus set-up failed: ") + std::strerror(errno);
        return false;
    }
    modbus_set_socket(ctx_, pipe_[1]);
    // Each slave gets its own map of holding registers only, with set-points of 40 and 20 l/h and
    // coefficients of 120 and 45 to start with.
    for (int s = 0; s < fm::kSlaves; ++s) {
        maps_[s] = modbus_mapping_new(0, 0, fm::kRegisters, 0);
        if (!maps_[s]) {
            error = "libmodbus mapping failed";
            return false;
        }
        putFloat(maps_[s], fm::kCollectorSetPoint, 40.0f);
        putFloat(maps_[s], fm::kFrotherSetPoint, 20.0f);
        maps_[s]->tab_registers[fm::kCollectorCoefficient] = 120;
        maps_[s]->tab_registers[fm::kFrotherCoefficient] = 45;
    }
    return true;
}

void FlotationPanel::onBytes(std::span<const uint8_t> bytes, Millis now)
{
    // Simulated time starts at the first byte received, so the waves in refresh start from t = 0
    // there.
    if (startedAt_ < 0)
        startedAt_ = now;
    // With the 20 ms gap, bytes at 100 ms and again at 125 ms start a fresh frame and drop the
    // earlier partial one.
    if (!rx_.empty() && now - lastByte_ > kFrameGapMs)
        rx_.clear(); // a silence ends whatever came before
    lastByte_ = now;
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    takeFrames(now);
}

void FlotationPanel::takeFrames(Millis now)
{
    // One chunk may hold several requests back to back, so frames are taken until the buffer runs
    // short.
    while (!rx_.empty()) {
        const int length = requestLength(rx_);
        // After an unknown function code, nothing left in the buffer can be framed, so all of it
        // is dropped.
        if (length < 0 || rx_.size() > kMaxFrame) {
            rx_.clear(); // unknown function: wait for the next silence
            return;
        }
        if (length == 0 || rx_.size() < static_cast<size_t>(length))
            return;
        std::vector<uint8_t> frame(rx_.begin(), rx_.begin() + length);
        rx_.erase(rx_.begin(), rx_.begin() + length);
        // The CRC covers every byte but the last two, which carry it low byte first.
        const uint16_t crc = crc16(frame.data(), frame.size() - 2);
        if (frame[length - 2] != (crc & 0xFF) || frame[length - 1] != (crc >> 8)) {
            if (verbose())
                log("request with a wrong CRC ignored");
            // Bytes after a bad frame are dropped too, because where the next frame starts is then
            // unknown.
            rx_.clear();
            return;
        }
        handleFrame(frame, now);
    }
}

void FlotationPanel::handleFrame(const std::vector<uint8_t>& frame, Millis now)
{
    const int slave = frame[0];
    // Address 0 (broadcast) and any address above kSlaves get no handling and no reply.
    if (slave < 1 || slave > fm::kSlaves)
        return; // another slave's frame, or a broadcast this panel does not act on
    // Silence is checked before refresh and replyFor, so a silent write never reaches the map.
    if (faults().fires(FaultKind::Silence, rng()))
        return; // a silent panel acts on nothing: a write it never confirmed is not taken
    modbus_mapping_t* map = maps_[slave - 1];
    refresh(slave, static_cast<double>(now - startedAt_) / 1000.0);
    // NaN overwrites the rates that refresh has just written; the next refresh writes real values
    // again.
    if (faults().fires(FaultKind::Nan, rng())) {
        putFloat(map, fm::kCollectorRate, std::nanf(""));
        putFloat(map, fm::kFrotherRate, std::nanf(""));
    }
    int exceptionCode = 0;
    // An exception value of 0 leaves exceptionCode at 0, and the reply is then a normal one.
    if (faults().fires(FaultKind::Exception, rng()))
        exceptionCode = faults().value(FaultKind::Exception);
    std::vector<uint8_t> reply = replyFor(frame, map, exceptionCode);
    if (reply.empty())
        return;
    // Flips the last byte, which is the CRC's high byte.
    if (faults().fires(FaultKind::BadCrc, rng()))
        reply.back() ^= 0xFF;
    // Cut runs after BadCrc, so a short cut can remove the flipped byte again.
    if (faults().fires(FaultKind::Cut, rng()))
        reply.resize(std::min(reply.size(), static_cast<size_t>(faults().value(FaultKind::Cut))));
    if (verbose())
        log("slave " + std::to_string(slave) + " function " + std::to_string(frame[1]) + ": " +
            std::to_string(reply.size()) + " bytes");
    // The slave address is passed as noiseExcluded, so the stray bytes never contain the address
    // the master waits for.
    sendReply(std::move(reply), now, slave);
}

bool FlotationPanel::isCoefficientWrite(const std::vector<uint8_t>& frame) const
{
    // Only a 13-byte function-16 write of exactly two registers (4 data bytes) that starts at one
    // of the two coefficient addresses counts.
    if (frame[1] != kWriteMultiple || frame.size() != 13)
        return false;
    const unsigned address = (frame[2] << 8) | frame[3];
    const unsigned count = (frame[4] << 8) | frame[5];
    return count == 2 && frame[6] == 4 && (address == fm::kCollectorCoefficient || address == fm::kFrotherCoefficient);
}

std::vector<uint8_t> FlotationPanel::replyFor(const std::vector<uint8_t>& frame, modbus_mapping_t* map,
                                              int exceptionCode)
{
    const int length = static_cast<int>(frame.size());
    // A coefficient write is range-checked before libmodbus sees it. NaN, negatives and values
    // above 65535 (for example 70000.0) get exception 3, and nothing is stored.
    if (exceptionCode == 0 && isCoefficientWrite(frame)) {
        const float value = frameFloat(frame);
        if (!std::isfinite(value) || value < 0.0f || value > 65535.0f)
            exceptionCode = kIllegalDataValue; // a coefficient the panel cannot hold
    }
    int rc = 0;
    if (exceptionCode != 0) {
        rc = modbus_reply_exception(ctx_, frame.data(), static_cast<unsigned>(exceptionCode));
    } else if (isCoefficientWrite(frame)) {
        // libmodbus stores the float's two halves; the panel keeps one word and leaves the
        // neighbouring coefficient as it was.
        const unsigned address = (frame[2] << 8) | frame[3];
        const uint16_t neighbour = map->tab_registers[address + 1];
        // libmodbus stores both halves of the float. For example, writing 130.4 to 7426 fills 7426
        // and 7427; the lines below then set 7426 to 130 and put the old 45 back in 7427.
        rc = modbus_reply(ctx_, frame.data(), length, map);
        map->tab_registers[address] = toWord(frameFloat(frame));
        map->tab_registers[address + 1] = neighbour;
    } else {
        rc = modbus_reply(ctx_, frame.data(), length, map);
    }
    std::vector<uint8_t> reply;
    // On failure the reply is empty, and handleFrame sends nothing.
    if (rc < 0) {
        log(std::string("libmodbus reply failed: ") + modbus_strerror(errno));
        return reply;
    }
    uint8_t buffer[512];
    // Reads until the non-blocking pipe is empty, where read returns -1 with EAGAIN.
    for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0;)
        reply.insert(reply.end(), buffer, buffer + n);
    return reply;
}

void FlotationPanel::refresh(int slave, double t)
{
    modbus_mapping_t* map = maps_[slave - 1];
    std::mt19937& r = rng();
    // Section 2 runs 0.37 of a period behind section 1.
    const double phase = slave == 1 ? 0.0 : 0.37;
    // For example, t = 500 s is manual and t = 610 s (10 s into the next cycle) is automatic.
    const bool manual = slave == 2 && std::fmod(t, kModeCycleSec) >= kManualFromSec;
    const bool automatic = !manual;
    uint16_t* reg = map->tab_registers;
    reg[fm::kManualMode] = manual ? 1 : 0;
    reg[fm::kAutoMode] = automatic ? 1 : 0;
    reg[fm::kCollectorDoser] = 1;
    reg[fm::kFrotherDoser] = 1;
    // The words scale 0..10000 to 0..1000 m3/h, so a mean of 6000 reads as about 600 m3/h.
    reg[fm::kFlowPulp] = toWord(waveAt({6000, 400, 300, 50}, t, phase, r));
    reg[fm::kFlowSolids] = toWord(waveAt({4500, 300, 420, 40}, t, phase, r));

    // Under automatic control the doser follows its set-point; by hand it runs at a fixed rate.
    const double collectorTarget = automatic ? getFloat(map, fm::kCollectorSetPoint) : 35.0;
    const double frotherTarget = automatic ? getFloat(map, fm::kFrotherSetPoint) : 18.0;
    auto rate = [&](double target) {
        if (!std::isfinite(target) || target < 0)
            target = 0;
        // The rate swings by 1% of the target over 60 s with 0.5% noise and never drops below 0. A
        // NaN or negative set-point counts as 0.
        return static_cast<float>(std::max(0.0, waveAt({target, target * 0.01, 60, target * 0.005}, t, phase, r)));
    };
    putFloat(map, fm::kCollectorRate, rate(collectorTarget));
    putFloat(map, fm::kFrotherRate, rate(frotherTarget));
    // Only slave 1 carries the tailings words.
    if (slave == 1) {
        reg[fm::kTailingsFlow] = toWord(waveAt({7000, 500, 360, 60}, t, 0.1, r));
        reg[fm::kTailingsSolids] = toWord(waveAt({3000, 250, 500, 30}, t, 0.2, r));
    }
}

} // namespace panelsim
