/*
 * Converts between the TDateTime day count and calendar fields, and turns dates and numbers into
 * text. Both directions go through days since 1970 from civil-date arithmetic, shifted by kDayZero
 * so that 1899-12-30 is day 0. Decoding rounds to whole milliseconds first. FormatDateTime decodes
 * once and then walks the format in runs of one letter. FormatFloat rounds with to_chars, then
 * pads and groups the integer digits.
 */
#include "DateTime.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace orvex {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;
constexpr int64_t kMsPerHour = 3'600'000;
constexpr int64_t kMsPerMinute = 60'000;
constexpr int64_t kMsPerSecond = 1'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil algorithms).
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // Counting the year from March puts the leap day last, so the lengths of the months before it
    // follow a fixed pattern.
    y -= m <= 2;
    // Floor division into 400-year eras, which also holds for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the year counted from 1 March: March gives (0 + 2) / 5 = 0, and April gives (153 + 2)
    // / 5 = 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The final offset makes 1970-01-01 day 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Holds -25569, the days from 1899-12-30 to 1970-01-01, so EncodeDateTime(1970, 1, 1, ...) gives
// 25569, the same as kUnixEpochAsDayCount in the clock.
const int64_t kDayZero = DaysFromCivil(1899, 12, 30);

std::string Padded(int value, int width)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    return buffer;
}

} // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms)
{
    const int64_t days = DaysFromCivil(year, month, day) - kDayZero;
    // The int64 constants keep the sum in 64 bits. For 12:30 it is 43,200,000 + 1,800,000 =
    // 45,000,000 ms, which is 0.520833 of a day.
    const int64_t msOfDay = hour * kMsPerHour + minute * kMsPerMinute + second * kMsPerSecond + ms;
    return static_cast<double>(days) + static_cast<double>(msOfDay) / kMsPerDay;
}

TDateTime EncodeDateTime(const DateTimeParts& p)
{
    return EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.MilliSecond);
}

DateTimeParts DecodeDateTime(TDateTime value)
{
    DateTimeParts parts;
    // NaN or infinity gives the default fields, 1899-12-30 00:00:00.
    if (!std::isfinite(value))
        return parts;
    // Rounding to whole milliseconds means 1.5 gives 129,600,000 ms: day 1, 12:00:00.000, that is
    // 1899-12-31 12:00.
    const auto totalMs = static_cast<int64_t>(std::llround(value * kMsPerDay));
    int64_t days = totalMs / kMsPerDay;
    int64_t msOfDay = totalMs % kMsPerDay;
    // Division truncates toward zero, so a negative value needs a borrow. For -0.25, msOfDay is
    // -21,600,000, which becomes 64,800,000 on day -1: 1899-12-29 18:00.
    if (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --days;
    }
    CivilFromDays(days + kDayZero, parts.Year, parts.Month, parts.Day);
    parts.Hour = static_cast<int>(msOfDay / kMsPerHour);
    parts.Minute = static_cast<int>(msOfDay % kMsPerHour / kMsPerMinute);
    parts.Second = static_cast<int>(msOfDay % kMsPerMinute / kMsPerSecond);
    parts.MilliSecond = static_cast<int>(msOfDay % kMsPerSecond);
    return parts;
}

std::string FormatDateTime(const std::string& format, TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    std::string out;
    // True right after an hour token, so that the next "mm" prints minutes.
    bool afterHour = false;
    size_t i = 0;
    while (i < format.size()) {
        // Letters are matched without regard to case, and a run of one letter is one token. One
        // letter prints unpadded, and two or more print two digits, except for y and z.
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
        size_t run = 1;
        while (i + run < format.size() && std::tolower(static_cast<unsigned char>(format[i + run])) == letter)
            ++run;
        const int width = run >= 2 ? 2 : 1;
        switch (letter) {
        case 'y':
            // "yy" gives the last two digits of the year, and three or more y give four digits.
            out += run >= 3 ? Padded(p.Year, 4) : Padded(p.Year % 100, 2);
            break;
        case 'm':
            out += Padded(afterHour ? p.Minute : p.Month, width);
            // A minute "mm" uses up the pairing, so a later "mm" prints the month.
            afterHour = false;
            break;
        case 'd':
            out += Padded(p.Day, width);
            break;
        case 'h':
            out += Padded(p.Hour, width);
            afterHour = true;
            // Skips the reset below so that afterHour stays true.
            i += run;
            continue;
        case 'n':
            out += Padded(p.Minute, width);
            break;
        case 's':
            out += Padded(p.Second, width);
            break;
        case 'z':
            // Three or more z give three digits; one or two z give the milliseconds unpadded.
            out += Padded(p.MilliSecond, run >= 3 ? 3 : 1);
            break;
        default:
            // Copies separators and any letter that is not a token unchanged.
            out.append(format, i, run);
            i += run;
            continue; // separators keep an hour-minute pairing alive ("hh:mm")
        }
        // Any other token ends the pairing: in "hh:ss mm" the "mm" prints the month.
        if (letter != 'm')
            afterHour = false;
        i += run;
    }
    return out;
}

std::string FormatFloat(const std::string& pattern, double value)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    // Every '0' or '#' after the point counts toward a fixed number of decimals, so "#.##" prints
    // 1.5 as "1.50".
    const size_t point = pattern.find('.');
    const std::string integerPattern = pattern.substr(0, point);
    int decimals = 0;
    if (point != std::string::npos) {
        for (size_t i = point + 1; i < pattern.size(); ++i)
            decimals += pattern[i] == '0' || pattern[i] == '#';
    }
    int minIntegerDigits = 0;
    for (const char c : integerPattern)
        minIntegerDigits += c == '0';
    const size_t lastBlank = integerPattern.find_last_of(' ');
    // The group size is the number of characters after the last space: "### ### ##0" gives 3.
    const size_t groupSize = lastBlank == std::string::npos ? 0 : integerPattern.size() - lastBlank - 1;

    char buffer[400]; // the largest double in fixed notation needs 309 digits and the decimals
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed,
                                      std::min(decimals, 60));
    const std::string text(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t dot = text.find('.');
    std::string integerPart = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot);
    // With no '0' in the integer pattern a lone zero is dropped: "#.00" prints 0.5 as ".50".
    if (integerPart == "0" && minIntegerDigits == 0)
        integerPart.clear();
    while (static_cast<int>(integerPart.size()) < minIntegerDigits)
        integerPart.insert(0, "0");
    if (groupSize > 0) {
        // Inserts a space every groupSize digits from the right: "1234567" becomes "1 234 567".
        for (size_t pos = integerPart.size(); pos > groupSize; pos -= groupSize)
            integerPart.insert(pos - groupSize, " ");
    }
    // The sign is printed only when a non-zero digit survives rounding: -0.001 with two decimals
    // gives "0.00".
    const bool negative = value < 0 && text.find_first_not_of("0.") != std::string::npos;
    return (negative ? "-" : "") + integerPart + fraction;
}

bool ParseSqlDateTime(const std::string& text, TDateTime& moment)
{
    DateTimeParts p;
    int consumed = 0;
    // Text after the seconds, such as a fraction, is allowed because only the six fields are
    // counted.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &p.Year, &p.Month, &p.Day, &p.Hour, &p.Minute, &p.Second,
                    &consumed) != 6)
        return false;
    // Each field is checked on its own range, not against the length of its month.
    if (p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > 31 || p.Hour > 23 || p.Minute > 59 || p.Second > 59)
        return false;
    moment = EncodeDateTime(p);
    return true;
}

} // namespace orvex
