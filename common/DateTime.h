#pragma once
// Local date-times as day counts since 30 December 1899 (the fraction is the time of day),
// and the fixed text formats the programs write.

#include "Clock.h"

#include <string>

namespace orvex {

struct DateTimeParts {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int MilliSecond = 0;
};

// Day count of the given local calendar moment. Fields out of range are not normalised.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms);
TDateTime EncodeDateTime(const DateTimeParts& parts);

// Calendar fields of a day count, rounded to the nearest millisecond.
DateTimeParts DecodeDateTime(TDateTime value);

// Reads "yyyy-mm-dd hh:nn:ss" as the database returns a date-time (fractions of a second
// ignored). false on anything else.
bool ParseSqlDateTime(const std::string& text, TDateTime& moment);

// Formats value with the tokens yyyy, mm, dd, hh, nn, ss and zzz (mm right after hh means
// minutes); every other character is copied. Covers "yyyy-mm-dd hh:nn:ss", "yyyy-mm-dd hh:nn",
// "dd.mm.yyyy", "hh:nn:ss", "yyyy_mm_dd" and "mm.dd.yyyy hh:nn:ss".
std::string FormatDateTime(const std::string& format, TDateTime value);

// Formats value with a digit pattern: "0" is a forced digit, "#" an optional one, a space in
// the integer part groups thousands with a space, "." the decimal point; rounded to the pattern's
// decimals. Used with "### ### ##0.00" and "### ##0.00": 1234567.891
// gives "1 234 567.89". Non-finite values give "NAN", "INF" or "-INF".
std::string FormatFloat(const std::string& pattern, double value);

} // namespace orvex
