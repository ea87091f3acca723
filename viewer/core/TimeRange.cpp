/*
 * Converts between text, day-count TDateTime values and whole-second counts, and builds preset
 * ranges that end at a given moment. ParseMomentText screens text with HasShape before sscanf and
 * checks the calendar date with DaysInMonth. MomentSeconds and SecondsMoment map moments to and
 * from whole seconds since day 0, the form the bucket planning works in.
 */
#include "TimeRange.h"

#include "DateTime.h"

#include <cmath>
#include <cstdio>

namespace orvex {

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr long long kSecondsPerMinute = 60;
constexpr long long kShiftHours = 8;
constexpr long long kHoursPerDay = 24;
constexpr long long kDaysPerWeek = 7;

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1..12 for the table index; callers test the month before calling.
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// text has the shape of pattern, where "d" stands for a digit.
bool HasShape(const std::string& text, const std::string& pattern)
{
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A 'd' in pattern accepts any digit; every other pattern character must match literally.
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i])
            return false;
    }
    return true;
}

} // namespace

TimeRange PresetRange(RangePreset preset, TDateTime now)
{
    long long hours = 1;
    switch (preset) {
    case RangePreset::LastHour:
        hours = 1;
        break;
    case RangePreset::Shift:
        hours = kShiftHours;
        break;
    case RangePreset::Day:
        hours = kHoursPerDay;
        break;
    case RangePreset::Week:
        hours = kHoursPerDay * kDaysPerWeek;
        break;
    }
    // Example: Week gives 168 hours, so From lies 604800 seconds before now.
    return {AddSeconds(now, -hours * kSecondsPerHour), now};
}

long long RangeSeconds(const TimeRange& range)
{
    // The day-fraction difference is rounded to the nearest second: one hour, 1/24 of a day, gives
    // 3600.
    const double seconds = std::round((range.To - range.From) * kSecondsPerDay);
    return seconds > 0 ? static_cast<long long>(seconds) : 0;
}

bool ParseMomentText(const std::string& text, TDateTime& value)
{
    if (!HasShape(text, "dddd-dd-dd dd:dd") && !HasShape(text, "dddd-dd-dd dd:dd:dd"))
        return false;
    DateTimeParts p;
    int consumed = 0;
    // The first %n stores the length after the minutes. When seconds follow, the second %n
    // overwrites it, so consumed equal to the text length proves nothing trails either form.
    const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%n:%2d%n", &p.Year, &p.Month, &p.Day, &p.Hour,
                                   &p.Minute, &consumed, &p.Second, &consumed);
    if (fields < 5 || static_cast<size_t>(consumed) != text.size())
        return false;
    // The month test comes before DaysInMonth, so its table is never indexed with a month outside
    // 1..12.
    if (p.Year < 1900 || p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > DaysInMonth(p.Year, p.Month) ||
        p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 || p.Second < 0 || p.Second > 59)
        return false;
    value = EncodeDateTime(p);
    return true;
}

std::string MomentText(TDateTime value)
{
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", value);
}

TDateTime AddSeconds(TDateTime value, long long seconds)
{
    return value + static_cast<double>(seconds) / kSecondsPerDay;
}

long long MomentSeconds(TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    // Whole days come from encoding the date at midnight and rounding. The decoded hours, minutes
    // and seconds are then added, so any fraction of a second is lost. Example: day 2 at 01:00:30
    // gives 172800 + 3600 + 30 = 176430.
    const auto days = std::llround(EncodeDateTime(p.Year, p.Month, p.Day, 0, 0, 0, 0));
    return days * static_cast<long long>(kSecondsPerDay) + p.Hour * kSecondsPerHour + p.Minute * kSecondsPerMinute +
           p.Second;
}

TDateTime SecondsMoment(long long seconds)
{
    // The inverse of MomentSeconds for whole seconds: 176430 gives day 2 plus 3630/86400 of a day.
    return static_cast<double>(seconds) / kSecondsPerDay;
}

} // namespace orvex
