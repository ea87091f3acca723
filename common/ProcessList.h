#pragma once
// Finding running processes by program file, read from /proc.
//
// A process is identified by the full path of its program file, never by its file name alone:
// a copy of a program started from another folder is another program, so that it can neither
// stand in for the real one nor be killed in its place.

#include <string>
#include <sys/types.h>
#include <vector>

namespace orvex {

// Processes of this user whose program file (the target of /proc/<pid>/exe, the kernel's
// " (deleted)" mark of a replaced file stripped) is exactly programPath, in /proc order.
// Other users' processes, zombies and copies in other folders do not match. Empty when /proc
// cannot be read.
std::vector<pid_t> FindProcesses(const std::string& programPath);

// Whether pid is, right now, a process FindProcesses would return for programPath.
bool IsProcessOf(pid_t pid, const std::string& programPath);

// Number of processes FindProcesses returns. The caller counts too when it runs that file.
int CountProcesses(const std::string& programPath);

// Target of a /proc/<pid>/exe link without the kernel's " (deleted)" mark; empty for kernel
// threads and where the link cannot be read.
std::string ProgramFileOfLink(const std::string& exeLink);

// The program file of process pid as ProgramFileOfLink gives it; empty when it cannot be read
// (gone, or a process of another user).
std::string ProgramFileOf(pid_t pid);

// Program file name part of a path: everything after the last "/" (or "\").
std::string FileNamePart(const std::string& path);

} // namespace orvex
