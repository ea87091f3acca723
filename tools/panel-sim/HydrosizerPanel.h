#pragma once
// The hydrosizer panel: words 4 and 5 and the block 50..65.

#include "AsciiPanel.h"

namespace panelsim {

class HydrosizerPanel final : public AsciiPanel {
public:
    static constexpr unsigned kWaterTemperature = 4; // TRTW_GS
    static constexpr unsigned kDensity3 = 5;         // PL3_GS
    static constexpr unsigned kDensity1 = 50;        // PL1_GS
    static constexpr unsigned kDensity2 = 55;        // PL2_GS
    static constexpr unsigned kFlow1 = 60;           // RV1_GS
    static constexpr unsigned kFlow2 = 65;           // RV2_GS

    HydrosizerPanel(const std::string& linkPath, uint32_t seed, int unit);

protected:
    void refresh(double t) override;
};

} // namespace panelsim
