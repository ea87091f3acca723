#pragma once
// Counting running processes by program file, read from /proc.

#include <string>

namespace orvex {

// Number of running processes of this user whose program file (the target of
// /proc/<pid>/exe) is programFileOrPath, either the same full path or the same file name
// compared with ASCII letters upper-cased. Other users' processes and zombies do not count;
// the " (deleted)" mark of a replaced program file is ignored. The caller counts too when it
// runs that file. 0 when /proc cannot be read.
int CountProcesses(const std::string& programFileOrPath);

// Program file name part of a path: everything after the last "/" (or "\").
std::string FileNamePart(const std::string& path);

} // namespace orvex
