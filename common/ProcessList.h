#pragma once
// Finding running processes by program file, read from /proc.

#include <string>
#include <sys/types.h>
#include <vector>

namespace orvex {

// Processes of this user whose program file (the target of /proc/<pid>/exe) is
// programFileOrPath, either the same full path or the same file name compared with ASCII
// letters upper-cased, in /proc order. Other users' processes and zombies do not match; the
// " (deleted)" mark of a replaced program file is ignored. Empty when /proc cannot be read.
std::vector<pid_t> FindProcesses(const std::string& programFileOrPath);

// Whether pid is, right now, a process FindProcesses would return for programFileOrPath.
bool IsProcessOf(pid_t pid, const std::string& programFileOrPath);

// Number of processes FindProcesses returns. The caller counts too when it runs that file.
int CountProcesses(const std::string& programFileOrPath);

// Target of a /proc/<pid>/exe link without the kernel's " (deleted)" mark; empty for kernel
// threads and where the link cannot be read.
std::string ProgramFileOfLink(const std::string& exeLink);

// Program file name part of a path: everything after the last "/" (or "\").
std::string FileNamePart(const std::string& path);

} // namespace orvex
