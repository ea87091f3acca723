#pragma once
// The flotation panel: a Modbus RTU slave answering slave addresses 1 and 2 (sections 1 and 2).
// libmodbus builds the replies; the framing is ours because one libmodbus context answers
// only one slave address.

#include "Panel.h"

#include <array>
#include <modbus.h>

namespace panelsim {

// Holding-register map; db/demo-signals.sql addresses the same registers.
namespace flotation_map {
constexpr int kSlaves = 2;
constexpr int kRegisters = 8000;
// Addresses follow the signal page's rule, property + block * 256: block 1 measurements,
// block 2 control modes and dosers, block 3 set-points, block 29 doser coefficients.
constexpr uint16_t kFlowPulp = 257;              // RVFn: word, 0..10000 for 0..1000 m3/h
constexpr uint16_t kFlowSolids = 258;            // RGFn: word, 0..10000 for 0..200 t/h
constexpr uint16_t kCollectorRate = 259;         // TRRSn: float, l/h
constexpr uint16_t kFrotherRate = 261;           // TRRPn: float, l/h
constexpr uint16_t kTailingsFlow = 263;          // RVOF, slave 1 only: word, 0..10000 for 0..1000 m3/h
constexpr uint16_t kTailingsSolids = 264;        // PVOF, slave 1 only: word, 0..10000 for 0..200 t/h
constexpr uint16_t kManualMode = 513;            // FnR: word 0/1
constexpr uint16_t kAutoMode = 514;              // FnA: word 0/1
constexpr uint16_t kCollectorDoser = 515;        // DSFn: word 0/1, doser running
constexpr uint16_t kFrotherDoser = 516;          // DPFn: word 0/1
constexpr uint16_t kCollectorSetPoint = 769;     // ZRRSn: float, l/h
constexpr uint16_t kFrotherSetPoint = 771;       // ZRRPn: float, l/h
constexpr uint16_t kCollectorCoefficient = 7426; // KDRn: word, l/h
constexpr uint16_t kFrotherCoefficient = 7427;   // KDPn: word, l/h
} // namespace flotation_map

class FlotationPanel final : public Panel {
public:
    FlotationPanel(const std::string& linkPath, uint32_t seed);
    ~FlotationPanel() override;

    // Sets up libmodbus; false with a text on failure.
    bool init(std::string& error);
    void onBytes(std::span<const uint8_t> bytes, Millis now) override;

protected:
    void onLineReset() override { rx_.clear(); }

private:
    void takeFrames(Millis now);
    void handleFrame(const std::vector<uint8_t>& frame, Millis now);
    void refresh(int slave, double t);
    bool isCoefficientWrite(const std::vector<uint8_t>& frame) const;
    std::vector<uint8_t> replyFor(const std::vector<uint8_t>& frame, modbus_mapping_t* map, int exceptionCode);

    modbus_t* ctx_ = nullptr;
    std::array<modbus_mapping_t*, flotation_map::kSlaves> maps_{};
    int pipe_[2] = {-1, -1};
    std::vector<uint8_t> rx_;
    Millis lastByte_ = 0;
    Millis startedAt_ = -1;
};

} // namespace panelsim
