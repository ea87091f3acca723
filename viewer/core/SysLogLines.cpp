/*
 * Parses the service's per-day system log lines into moments and texts for the viewer.
 * ReadSysLogDay builds the day's file path with SysLogDayPath and reads the file line by line. It
 * converts each line from code page 1251 to UTF-8 and hands it to ParseSysLogLine. That function
 * checks the fixed-width date and time fields by position, and only lines that pass are kept.
 */
#include "SysLogLines.h"

#include "Cp1251.h"

#include <fstream>

namespace orvex {

namespace {

// Digits of text from at, count of them; -1 when any is no digit.
int Digits(const std::string& text, size_t at, size_t count)
{
    // Accumulates the decimal value. The bound check before indexing makes a field that runs off
    // the end of text count as a non-digit. Example: "07" at 0 with count 2 gives 7.
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

bool ParseSysLogLine(const std::string& line, SysLogLine& parsed)
{
    std::string text = line;
    // Strips CR as well as LF, because the file is opened in binary mode and getline leaves the CR
    // of a CR LF end.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    const std::string separator = " | ";
    const size_t first = text.find(separator);
    // The uptime is everything before the first " | " and must be non-empty and all digits. The
    // first non-digit has to land exactly on the separator.
    if (first == std::string::npos || first == 0 || text.find_first_not_of("0123456789") != first)
        return false;
    // "dd.mm.yyyy | hh:nn:ss | " after the uptime.
    const size_t date = first + separator.size();
    // Field offsets: with a three-digit uptime, first is 3, date 6, time 19 and rest 30, where the
    // text begins.
    const size_t time = date + 10 + separator.size();
    const size_t rest = time + 8 + separator.size();
    // The length check comes first so that every fixed index tested below stays inside text.
    if (text.size() < rest || text.compare(date + 10, separator.size(), separator) != 0 ||
        text.compare(time + 8, separator.size(), separator) != 0 || text[date + 2] != '.' || text[date + 5] != '.' ||
        text[time + 2] != ':' || text[time + 5] != ':')
        return false;
    const int day = Digits(text, date, 2);
    const int month = Digits(text, date + 3, 2);
    const int year = Digits(text, date + 6, 4);
    const int hour = Digits(text, time, 2);
    const int minute = Digits(text, time + 3, 2);
    const int second = Digits(text, time + 6, 2);
    if (day < 1 || month < 1 || month > 12 || year < 1900 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    const TDateTime moment = EncodeDateTime(year, month, day, hour, minute, second, 0);
    // A day past the month's end comes back as another day.
    if (DecodeDateTime(moment).Day != day)
        return false;
    parsed.Moment = moment;
    parsed.Text = text.substr(rest);
    // Alarm is set only when the text starts with "***". rfind from position 0 can match only a
    // prefix.
    parsed.Alarm = parsed.Text.rfind("***", 0) == 0;
    return true;
}

std::string SysLogDayPath(const std::string& folder, TDateTime day)
{
    return folder + "SYS_LOG/" + FormatDateTime("yyyy_mm_dd", day) + ".log";
}

bool ReadSysLogDay(const std::string& folder, TDateTime day, std::vector<SysLogLine>& lines, std::string& error)
{
    lines.clear();
    const std::string path = SysLogDayPath(folder, day);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "Нет файла " + path;
        return false;
    }
    for (std::string raw; std::getline(in, raw);) {
        SysLogLine line;
        // Lines that fail to parse, such as the shutdown line, are dropped without an error.
        if (ParseSysLogLine(Cp1251ToUtf8(raw), line))
            lines.push_back(std::move(line));
    }
    // bad() marks a real read failure. The fail state that ends getline at end of file is not one.
    // On this path lines keeps what was parsed before the failure.
    if (in.bad()) {
        error = "Не удалось прочитать " + path;
        return false;
    }
    return true;
}

} // namespace orvex
