#include "MonitorCommand.h"

#include <csignal>
#include <iostream>

namespace {

std::atomic<bool> stopRequested{false};

void RequestStop(int)
{
    stopRequested = true;
}

} // namespace

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    // Ctrl-C ends the watch normally (exit 0); a reader that goes away (a closed pipe) too.
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return orvex::RunMonitorCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr,
                                    stopRequested);
}
