#pragma once
// One signal of a controller: its name, where it lives on the link, how its raw value is coded
// and the calibration that maps raw values to engineering values.

#include <array>
#include <cstdint>
#include <string>

namespace orvex {

// Calibration points of one signal. Size 1..511 is valid; 0 or 512 and more mark the
// table as invalid (Calibrate then gives 0). Points need not be sorted.
struct CalibrationTable {
    static constexpr int kCapacity = 512;
    static constexpr int kMaxSize = 511;

    int32_t Size = 0;
    std::array<double, kCapacity> AVal{}; // hardware (raw) values
    std::array<double, kCapacity> FVal{}; // physical (engineering) values
};

struct TSignalSet {
    std::string SignalName;
    int32_t DevNum = 0;
    int32_t BlockNum = 0;
    int32_t PropNum = 0;
    uint16_t Addr = 0;
    int32_t Kind = 0; // 0: one unsigned 16-bit register; otherwise a float in two registers
    bool InverseBytes = false;
    bool InverseWords = false;
    CalibrationTable Calibration;
};

} // namespace orvex
