#pragma once
// The flotation panel's two records per poll cycle: the single row of last_state (converted
// values) and the row of the current minute in paf_data (moving averages). Statements are
// built as text for the command queue; only recorded signals (see IsRecordedName) appear.

#include "Clock.h"
#include "PufSignals.h"

#include <array>
#include <string>
#include <vector>

namespace orvex {

struct ValueBlock {
    TDateTime Moment = 0;
    std::array<double, MaxPufSignals> Value{};
};

// "UPDATE last_state SET RecMoment=Now(), F1A=1, ZRRS1=12.5" over the recorded names.
std::string BuildStateStatement(const std::vector<std::string>& names, const ValueBlock& block);

// The minute key "yyyy-mm-dd hh:nn:00" of moment.
std::string MinuteText(TDateTime moment);

// "INSERT into paf_data (RecMoment, F1A, ...) VALUES( '<minute>', 1, ...)".
std::string BuildMinuteInsert(const std::vector<std::string>& names, const ValueBlock& block,
                              const std::string& minute);
// "UPDATE paf_data\r\n SET F1A=1, ... where RecMoment='<minute>'".
std::string BuildMinuteUpdate(const std::vector<std::string>& names, const ValueBlock& block,
                              const std::string& minute);

// The minute of the last paf_data row this process inserted; one per process, kept across
// poll-thread restarts. Empty at start.
std::string LastMinute();
void SetLastMinute(const std::string& minute);

} // namespace orvex
