#pragma once
// Time ranges of the viewer, in local time as day counts (TDateTime), both ends inclusive.

#include "Clock.h"

#include <string>

namespace orvex {

constexpr long long kSecondsPerHour = 3600;

struct TimeRange {
    TDateTime From = 0;
    TDateTime To = 0;
};

enum class RangePreset { LastHour, Shift, Day, Week };

// The preset ending at now: one hour, a shift of 8 hours, 24 hours or 7 days.
TimeRange PresetRange(RangePreset preset, TDateTime now);

// Length of range in whole seconds (0 when To is not after From).
long long RangeSeconds(const TimeRange& range);

// "yyyy-mm-dd hh:nn" or "yyyy-mm-dd hh:nn:ss" with a valid calendar date. False otherwise,
// value untouched.
bool ParseMomentText(const std::string& text, TDateTime& value);

// "yyyy-mm-dd hh:nn:ss", as the database writes and reads date-times.
std::string MomentText(TDateTime value);

// value plus seconds.
TDateTime AddSeconds(TDateTime value, long long seconds);

// The moment as MomentText writes it (milliseconds dropped), in whole seconds since day 0:
// the naive local count the database's TIMESTAMPDIFF uses on stored date-times.
long long MomentSeconds(TDateTime value);

// The moment seconds whole seconds after day 0 (dates from 30 December 1899 on).
TDateTime SecondsMoment(long long seconds);

} // namespace orvex
