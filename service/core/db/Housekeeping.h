#pragma once
// Deletion of old records every two hours through the command queue. Elapsed time on the
// monotonic tick, so clock steps never shift the schedule.

#include "ServiceSettings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvex {

class Housekeeping {
public:
    static constexpr int64_t kIntervalMs = 2 * 3600 * 1000;
    static constexpr int32_t kMinAgeDays = 30;  // at or below this nothing is deleted

    // Tables cleaned, in the order their statements are queued.
    static const std::vector<std::string>& CleanedTables();

    // startTickMs counts as the last clean-up.
    explicit Housekeeping(int64_t startTickMs) : lastCleanTickMs_(startTickMs) {}

    // The clean-up check: pushes the deletions when due. True when they were due.
    bool Check(const ServiceSettings& settings, int64_t nowTickMs,
               const std::function<bool(const std::string&)>& push);

    static std::string DeleteStatement(const std::string& table, int32_t days);

private:
    int64_t lastCleanTickMs_;
};

} // namespace orvex
