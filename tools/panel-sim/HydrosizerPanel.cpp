/*
 * Fills the hydrosizer panel's words from slow waves each time refresh runs with the seconds since
 * start. Every value is rounded and clamped into a 16-bit word.
 */
#include "HydrosizerPanel.h"

#include "PlantWave.h"

#include <algorithm>
#include <cmath>

namespace panelsim {

namespace {

// Rounds to the nearest word and clamps to 0..65535; for example, 18.4 gives 18.
uint16_t word(double value)
{
    return static_cast<uint16_t>(std::lround(std::clamp(value, 0.0, 65535.0)));
}

} // namespace

HydrosizerPanel::HydrosizerPanel(const std::string& linkPath, uint32_t seed, int unit)
    : AsciiPanel("pug", linkPath, seed, unit)
{
}

void HydrosizerPanel::refresh(double t)
{
    std::mt19937& r = rng();
    words_[kWaterTemperature] = word(waveAt({18, 2, 1800, 0.3}, t, 0.0, r));
    words_[kDensity3] = word(waveAt({1250, 20, 300, 4}, t, 0.3, r));
    words_[kDensity1] = word(waveAt({1300, 25, 280, 4}, t, 0.1, r));
    words_[kDensity2] = word(waveAt({1320, 25, 310, 4}, t, 0.5, r));
    words_[kFlow1] = word(waveAt({450, 30, 240, 5}, t, 0.2, r));
    words_[kFlow2] = word(waveAt({430, 30, 260, 5}, t, 0.7, r));
    // The panel's own working words between the measured ones: raw copies of the
    // transmitters' currents in 0.01 mA (4..20 mA).
    for (unsigned a : {51u, 52u, 53u, 54u, 56u, 57u, 58u, 59u, 61u, 62u, 63u, 64u})
        words_[a] = word(waveAt({1200, 300, 200.0 + a, 10}, t, 0.01 * a, r));
}

} // namespace panelsim
