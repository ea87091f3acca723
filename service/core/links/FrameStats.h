#pragma once
// What the frame monitor shows over a set of exchanges: counts per outcome, the reply-time
// distribution (min, median, p99, max and a small histogram), and the filter of the live list.
// Pure functions, safe on any thread.

#include "FrameRing.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvex {

struct FrameStats {
    static constexpr int kBins = 12;
    std::array<uint64_t, kFrameOutcomeCount> counts{};
    uint64_t total = 0;
    // Over the exchanges that got a reply; all 0 when none did.
    uint64_t timed = 0;
    int32_t minUs = 0;
    int32_t medianUs = 0;
    int32_t p99Us = 0;
    int32_t maxUs = 0;
    // Bin k counts the reply times in [minUs + k*binUs, minUs + (k+1)*binUs); the last bin
    // includes maxUs.
    std::array<uint64_t, kBins> histogram{};
    int32_t binUs = 0;
};

FrameStats SummariseFrames(std::span<const FrameRecord> records);

// The live list's filter: an outcome, a signal name (exact, ignoring case), or both.
struct FrameFilter {
    std::optional<FrameOutcome> outcome;
    std::string signal;
    bool Matches(const FrameRecord& record) const;
};

} // namespace orvex
