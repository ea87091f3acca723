#pragma once
// Day log files: one file per calendar day in a named folder under the program folder.

#include "Clock.h"

#include <string>

namespace orvex {

// Appends lineUtf8 (converted to code page 1251) and CR LF to
// <ProgramFolder()>/<folderName>/<today as yyyy_mm_dd>.log, creating the folder and the file
// when missing. The file is held under an exclusive advisory lock while writing; when another
// holder keeps it, or anything else fails, the line is lost and the result is false.
// The day is taken from clock at the moment of writing.
bool WriteLogFile(const std::string& lineUtf8, const std::string& folderName, const Clock& clock = DefaultClock());

// Deletes the day files of <ProgramFolder()>/<folderName> more than days calendar days older
// than today (the age rule of the tables' clean-up). Only regular files named like day files
// are touched. Returns how many were deleted.
int DeleteOldLogFiles(const std::string& folderName, int days, const Clock& clock = DefaultClock());

} // namespace orvex
