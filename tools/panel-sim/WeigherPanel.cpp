/*
 * Simulates the conveyor weigher panel. refresh sets the running bits and belt loads, and weigh
 * grows the four kilogram totals at the rates chosen by the previous refresh. afterWrite takes
 * acknowledged amounts off a total once per sequence number and adds them to handedOver_, which
 * counters reports for the state file.
 */
#include "WeigherPanel.h"

#include "PlantWave.h"

#include <algorithm>
#include <cmath>

namespace panelsim {

namespace {

// 1 t/h is 1000 kg over 3600 s, about 0.278 kg/s, so a 350 t/h load adds about 97 kg each second.
constexpr double kKgPerSecPerTph = 1000.0 / 3600.0;
constexpr double kConveyor2CycleSec = 900; // conveyor 2 stops for the last minute of every 15
constexpr double kConveyor2StopSec = 840;

uint16_t word(double value)
{
    // Clamping before rounding keeps the cast from wrapping: -3 reads as 0 and 70000 as 65535.
    return static_cast<uint16_t>(std::lround(std::clamp(value, 0.0, 65535.0)));
}

} // namespace

WeigherPanel::WeigherPanel(const std::string& linkPath, uint32_t seed, int unit)
    : AsciiPanel("pkn", linkPath, seed, unit)
{
    // Filling with -1 makes any first sequence number other than -1 count.
    lastSequence_.fill(-1);
}

// dt is floored at 0 so time running backwards cannot shrink a total. Each long is capped at
// 2.0e9, below INT32_MAX (2147483647).
void WeigherPanel::weigh(double t)
{
    // Totals grow at the rates of the last refresh over the time since then.
    const double dt = std::max(0.0, t - lastT_);
    lastT_ = t;
    for (unsigned k = 0; k < kTotals; ++k) {
        kilograms_[k] += rateKgPerSec_[k] * dt;
        longs_[kFirstTotal + k] = static_cast<int32_t>(std::min(kilograms_[k], 2.0e9));
    }
}

void WeigherPanel::refresh(double t)
{
    weigh(t);
    std::mt19937& r = rng();
    // Conveyor 2 runs while t mod 900 < 840: at t = 850 it is stopped, and at t = 900 it runs
    // again.
    const bool conveyor2 = std::fmod(t, kConveyor2CycleSec) < kConveyor2StopSec;
    bits_[kConveyor1] = 1;
    bits_[kConveyor20] = 1;
    bits_[kConveyor2] = conveyor2 ? 1 : 0;
    bits_[kConveyor3] = 1;
    const double load1 = waveAt({350, 30, 400, 5}, t, 0.0, r);
    const double load2 = conveyor2 ? waveAt({280, 25, 450, 5}, t, 0.3, r) : 0.0;
    const double load3 = waveAt({150, 15, 500, 3}, t, 0.6, r);
    words_[kLoad1] = word(load1);
    words_[kLoad2] = word(load2);
    words_[kLoad3] = word(load3);
    // Totals in list order: weigher 1, weigher 20 (before the junction), 21 (after it), 3.
    rateKgPerSec_ = {load1 * kKgPerSecPerTph, 0.55 * load2 * kKgPerSecPerTph, 0.45 * load2 * kKgPerSecPerTph,
                     load3 * kKgPerSecPerTph};
}

std::string WeigherPanel::counters() const
{
    static const char* const names[kTotals] = {"G_1T1", "G_1T20", "G_1T21", "G_1T3"};
    std::string text;
    for (unsigned k = 0; k < kTotals; ++k)
        text += (k == 0 ? "" : " ") + std::string(names[k]) + "=" + std::to_string(handedOver_[k]);
    return text;
}

void WeigherPanel::afterWrite(const AsciiRequest& request)
{
    if (request.command != AsciiCommand::WriteLongs || request.count < 2)
        return;
    if (request.start < kFirstAck || (request.start - kFirstAck) % 2 != 0)
        return;
    // Blocks are two longs wide: start 62 is total 0, 64 is total 1, up to 68 for total 3. Odd
    // offsets and starts from 70 on are ignored.
    const unsigned k = (request.start - kFirstAck) / 2;
    if (k >= kTotals)
        return;
    const int32_t taken = longs_[request.start];
    // For example, writing 500 and 7 at 64 adds 500 to handedOver_[1] and takes 500 off total 1,
    // floored at 0; repeating (500, 7) changes nothing. A non-positive amount is ignored without
    // recording its sequence.
    const int32_t sequence = longs_[request.start + 1];
    // A repeated sequence number is a repeated message: take the amount over only once.
    if (sequence == lastSequence_[k] || taken <= 0)
        return;
    lastSequence_[k] = sequence;
    handedOver_[k] += taken;
    kilograms_[k] = std::max(0.0, kilograms_[k] - taken);
    longs_[kFirstTotal + k] = static_cast<int32_t>(kilograms_[k]);
}

} // namespace panelsim
