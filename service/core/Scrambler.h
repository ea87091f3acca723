#pragma once
// Scrambling of the database password in the main settings file. The stored text carries its
// own key and alphabet, so it changes at every save while the password stays the same.

#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace orvex {

class TScrambler {
public:
    // Seeded from the clock.
    TScrambler();
    explicit TScrambler(uint32_t seed);

    // 50 + 4n characters from "0".."Z" for a password of n characters; the password's bytes
    // are those of code page 1251, as in files written on the plant's computers.
    std::string ScramblePassword(const std::string& password);

private:
    uint8_t DrawByte();

    std::mt19937 random_;
    std::normal_distribution<double> normal_{128.0, 43.0};
};

// Password held in text; characters not in its alphabet are skipped. nullopt when the body
// gives fewer than 34 digits (no room for the filler byte and the 16 key bytes).
std::optional<std::string> UnscramblePassword(const std::string& text);

// The service-wide scrambler, seeded once from the clock; guarded so any thread may use it.
std::string ScramblePassword(const std::string& password);

} // namespace orvex
