#pragma once
// The service's SYS_LOG day files as the viewer reads them, to open the trend at the moment of an
// alarm: each line is "uptime | dd.mm.yyyy | hh:nn:ss | text" in code page 1251.

#include "DateTime.h"

#include <string>
#include <vector>

namespace orvex {

struct SysLogLine {
    TDateTime Moment = 0;
    std::string Text;   // UTF-8
    bool Alarm = false; // an error ("*** ...")
};

// Reads one line (UTF-8, a CR LF end allowed). False for a line of another form: the shutdown
// line (the text alone), a cut or damaged line, a date that is none.
bool ParseSysLogLine(const std::string& line, SysLogLine& parsed);

// The path of day's file in the SYS_LOG folder beside the programs in folder (with its "/").
std::string SysLogDayPath(const std::string& folder, TDateTime day);

// The lines of day's file that carry a moment, in file order. False with error when the file
// cannot be read (none for that day included).
bool ReadSysLogDay(const std::string& folder, TDateTime day, std::vector<SysLogLine>& lines, std::string& error);

} // namespace orvex
