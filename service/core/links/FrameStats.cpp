/*
 * Summarises a list of exchanges for the monitor and filters its live list. SummariseFrames counts
 * every record by outcome. It then sorts the reply times of those that got a reply to take the
 * min, max, nearest-rank median and p99, and to fill a twelve-bin histogram. FrameFilter::Matches
 * tests one record against an optional outcome and a case-insensitive signal name.
 */
#include "FrameStats.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace orvex {

namespace {

constexpr double kP99 = 0.99;

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Nearest rank: the smallest value with at least share of the values at or below it.
int32_t Rank(const std::vector<int32_t>& sorted, double share)
{
    // Example: ten times with share 0.99 give rank ceil(9.9) = 10, the largest, and share 0.5
    // gives rank 5. The clamp turns share 0 into rank 1.
    const auto rank = static_cast<size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

} // namespace

FrameStats SummariseFrames(std::span<const FrameRecord> records)
{
    FrameStats stats;
    std::vector<int32_t> times;
    times.reserve(records.size());
    for (const FrameRecord& record : records) {
        ++stats.counts[static_cast<size_t>(record.outcome)];
        ++stats.total;
        if (record.replyUs >= 0)
            times.push_back(record.replyUs);
    }
    if (times.empty())
        return stats;
    std::sort(times.begin(), times.end());
    stats.timed = times.size();
    stats.minUs = times.front();
    stats.maxUs = times.back();
    stats.medianUs = Rank(times, 0.5);
    stats.p99Us = Rank(times, kP99);
    const int32_t span = stats.maxUs - stats.minUs;
    // The span is widened by kBins before dividing so that maxUs stays inside the last bin.
    // Example: min 100 and max 220 give binUs (120 + 12) / 12 = 11, and 220 lands in bin 10.
    stats.binUs = std::max<int32_t>(1, (span + FrameStats::kBins) / FrameStats::kBins);
    for (int32_t time : times) {
        const auto bin =
            static_cast<size_t>(std::min<int32_t>((time - stats.minUs) / stats.binUs, FrameStats::kBins - 1));
        ++stats.histogram[bin];
    }
    return stats;
}

bool FrameFilter::Matches(const FrameRecord& record) const
{
    if (outcome && record.outcome != *outcome)
        return false;
    if (signal.empty())
        return true;
    for (size_t i = 0; i < record.valueCount; ++i)
        if (SameName(record.values[i].Name(), signal))
            return true;
    return false;
}

} // namespace orvex
