#pragma once
// The hardware connection table without the window: one row per object index with the unit's
// serial port and speed, the choice lists, and "Принять изменения".

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

class UnitController;

class HardConnectTable {
public:
    struct Row {
        int32_t NPP = 0;
        std::string ObjectName;
        std::string PortName;
        int32_t PortSpeed = 0;
    };

    // Fills one row per short name (until the empty end marker) from the controller of that
    // index; a missing controller leaves port and speed empty.
    void Fill(const std::array<UnitController*, 6>& controllers);
    // Takes row i into controller i, in order. False (after the rows before it) at the first row
    // without a controller; the caller beeps.
    bool ButApplyHardConnectClick(const std::array<UnitController*, 6>& controllers) const;

    std::vector<Row> Rows;

    // "COM1" ... "COM12", then the serial devices present in devDir (ttyS*, ttyUSB*, ttyACM*
    // and serial/by-id/*), sorted, as full paths.
    static std::vector<std::string> PortChoices(const std::string& devDir = "/dev");
    static const std::vector<int32_t>& SpeedChoices();
};

} // namespace orvex
