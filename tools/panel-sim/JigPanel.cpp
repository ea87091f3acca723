/*
 * Simulates one jig panel: refresh writes 16 words from kBlockStart on, following a work and idle
 * cycle taken from JigTiming. Most words fall to 0 while the jig is idle, and the jig's index
 * shifts its cycle and its wave phase.
 */
#include "JigPanel.h"

#include "PlantWave.h"

#include <algorithm>
#include <cmath>

namespace panelsim {

namespace {

// Offsets into the block at 120.
enum JigWord : unsigned {
    // The enumerator order is the offset; for example, TN is offset 13, which is word 133.
    TPST_1,
    TPST_2,
    TPST_3,
    ZPST_1,
    ZPST_2,
    ZPST_3,
    TIN,
    TOUT,
    TPAUSA,
    KKP,
    TS_1,
    TS_2,
    TS_3,
    TN,
    TU,
    PLOW
};

uint16_t word(double value)
{
    return static_cast<uint16_t>(std::lround(std::clamp(value, 0.0, 65535.0)));
}

} // namespace

JigPanel::JigPanel(int index, const std::string& linkPath, uint32_t seed, int unit, JigTiming timing)
    : AsciiPanel("puo" + std::to_string(index), linkPath, seed, unit),
      index_(index),
      timing_(timing)
{
}

void JigPanel::refresh(double t)
{
    // The one-second floor keeps fmod from dividing by zero when both times are 0.
    const double period = std::max(timing_.workSec + timing_.idleSec, 1.0);
    // The three jigs start their periods a third of a period apart.
    const double at = std::fmod(t + period * (index_ - 1) / 3.0, period);
    const bool working = at < timing_.workSec;
    // If unloadedSec exceeds workSec, the min makes loaded never true.
    const bool loaded = working && at >= std::min(timing_.unloadedSec, timing_.workSec);
    const double phase = 0.21 * index_;
    std::mt19937& r = rng();
    uint16_t* w = words_.data() + kBlockStart;

    for (unsigned i = 0; i < 3; ++i) {
        // Set-points stay fixed at 350, 360 and 370, whether the jig works or idles.
        w[ZPST_1 + i] = static_cast<uint16_t>(350 + 10 * i);
        w[TPST_1 + i] = working ? word(waveAt({350.0 + 10 * i, 8, 90, 3}, t, phase, r)) : 0;
        w[TS_1 + i] = word(waveAt({working ? 520.0 : 480.0, 25, 150, 5}, t, phase + 0.1 * i, r));
    }
    w[TIN] = working ? word(waveAt({200, 5, 120, 2}, t, phase, r)) : 0;
    w[TOUT] = working ? word(waveAt({250, 5, 130, 2}, t, phase, r)) : 0;
    w[TPAUSA] = working ? word(waveAt({150, 4, 140, 2}, t, phase, r)) : 0;
    w[KKP] = working ? word(waveAt({55, 3, 100, 1}, t, phase, r)) : 0;
    // TN is about 145 when loaded, about 70 while working unloaded, and 0 when idle.
    w[TN] = loaded    ? word(waveAt({145, 12, 200, 3}, t, phase, r))
            : working ? word(waveAt({70, 5, 200, 2}, t, phase, r))
                      : 0;
    // TU keeps moving while the jig is idle.
    w[TU] = word(waveAt({45, 2, 600, 1}, t, phase, r));
    w[PLOW] = working ? word(waveAt({1320, 30, 240, 5}, t, phase, r)) : 0;
}

} // namespace panelsim
