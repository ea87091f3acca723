#pragma once
// Slow plant-like movement: a mean, a slow swing and a little measurement noise.

#include <random>

namespace panelsim {

struct Wave {
    double mean;
    double swing;     // amplitude of the slow swing
    double periodSec; // period of the swing
    double noise;     // amplitude of the noise (uniform)
};

// Value of the wave at t seconds, shifted by phase (0..1 of a period).
double waveAt(const Wave& wave, double t, double phase, std::mt19937& rng);

} // namespace panelsim
