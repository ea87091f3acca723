#pragma once
// Starts a program for a test: arguments, environment changes, output file, working folder and
// user are prepared before the fork, so the child only calls what is safe after a fork of a
// process with threads. Stopping stays with the caller, by the PID returned.

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvex::test {

struct ChildProcessOptions {
    std::vector<std::string> argv; // argv[0] is the program's path
    // Set in the child's environment over what this process has.
    std::map<std::string, std::string> env;
    // Where standard error goes (and standard output with outputToo); empty: inherited.
    std::string outputFile;
    bool appendOutput = false;
    bool outputToo = false;
    std::string workingFolder; // empty: this process's
    uid_t runAs = 0;           // 0: this process's user
};

// The child's PID, or -1 when it could not be started.
pid_t StartChildProcess(const ChildProcessOptions& options);

} // namespace orvex::test
