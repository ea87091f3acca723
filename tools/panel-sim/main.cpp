// orvex-panel-sim: the six plant panels on pseudo-terminals, for tests, the demo and commissioning.

#include "SimOptions.h"
#include "Simulator.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The signal handler writes one byte to stopPipe[1] and the simulator polls stopPipe[0], so the
// stop is acted on outside the handler.
int stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(stopPipe[1], &byte, 1);
}

bool installStopHandlers()
{
    // The pipe is non-blocking so the handler never blocks on a full pipe, and close-on-exec keeps
    // its ends out of child processes.
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Writing to a pipe or socket whose reader has gone then returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    panelsim::SimOptions options;
    std::string error;
    // Exits with 2 for bad options, 1 for setup failures and 0 after a normal stop. --help is
    // honoured only when every option parsed.
    if (!panelsim::parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "orvex-panel-sim: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(panelsim::usageText(), stdout);
        return 0;
    }
    if (!installStopHandlers()) {
        std::perror("orvex-panel-sim: signals");
        return 1;
    }
    panelsim::Simulator simulator(std::move(options));
    if (!simulator.start(error)) {
        std::fprintf(stderr, "orvex-panel-sim: %s\n", error.c_str());
        simulator.stop();
        return 1;
    }
    simulator.run(stopPipe[0]);
    simulator.stop();
    return 0;
}
