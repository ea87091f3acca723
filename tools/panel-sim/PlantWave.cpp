/*
 * Returns mean + swing · sin(2π(t / period + phase)) plus uniform noise in [-noise, noise]. For
 * example, {6000, 400, 300, 0} at t = 75 gives 6400.
 */
#include "PlantWave.h"

#include <cmath>
#include <numbers>

namespace panelsim {

double waveAt(const Wave& wave, double t, double phase, std::mt19937& rng)
{
    const double angle = 2.0 * std::numbers::pi * (t / wave.periodSec + phase);
    const double jitter = wave.noise > 0 ? std::uniform_real_distribution<double>(-wave.noise, wave.noise)(rng) : 0.0;
    return wave.mean + wave.swing * std::sin(angle) + jitter;
}

} // namespace panelsim
