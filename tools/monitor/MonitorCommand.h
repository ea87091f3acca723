#pragma once
// orvex-monitor: the live exchanges of one line of a running service, printed as they happen,
// optionally saved; and a saved file (or a failing line's file from SYS_LOG) shown again.
//
//   orvex-monitor LINE [--seconds N] [--save FILE] [--text]   LINE: puf puo1 puo2 puo3 pug pkn
//   orvex-monitor --read FILE [--text]
//
// Without --seconds it runs until stop is set (Ctrl-C). --text shows the bytes as text (the
// ASCII protocol with its checksum checked) instead of hex. The service is found through its
// monitor socket and trusted only when the listener belongs to this user or root and runs
// the service's program file.

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

namespace orvex {

struct MonitorOptions {
    // The program file name a trusted listener runs (tests use their own).
    std::string trustedProgramName = "ORVEX_Service";
    // How long the service may take to answer the request.
    int answerWaitMs = 3000;
};

// Exit status: 0 done, 1 no trusted service / refused / damaged file, 2 wrong use.
int RunMonitorCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      const std::atomic<bool>& stop, const MonitorOptions& options = {});

} // namespace orvex
