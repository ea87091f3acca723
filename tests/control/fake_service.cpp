// A stand-in for the receive service in process-level tests of the control program: it serves
// the real link endpoint with counters that move by themselves, and on signals it freezes its
// unit counters (SIGUSR1) or blocks its main thread (SIGUSR2). SIGTERM ends it.
// With ORVEX_FAKE_LINK_WAIT set it opens the endpoint only once the file link_open appears
// beside itself, as a service that is still starting up.
// It writes one line to stdout and one to stderr at start.
// It notes every answered query, with the monotonic time, in fake_queries.log beside itself,
// and the moment of its start, a freeze or a block in fake_events.log.

#include "LinkClient.h"
#include "LinkEndpoint.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int saved = errno;
    (void)!::write(signalPipe[1], &byte, 1);
    errno = saved;
}

int64_t MonotonicMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string OwnFolder()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.find_last_of('/') + 1);
}

void AppendLine(const std::string& path, const std::string& line)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

} // namespace

int main()
{
    const std::string folder = OwnFolder();
    const int64_t startMs = MonotonicMs();
    std::atomic<int64_t> frozenAtMs{0};
    auto unitCounter = [&] {
        const int64_t frozen = frozenAtMs.load();
        return static_cast<int32_t>(((frozen ? frozen : MonotonicMs()) - startMs) / 250 + 1);
    };

    // One line on each output, to show where a started service's output goes.
    std::printf("fake service %d stdout\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    std::fprintf(stderr, "fake service %d stderr\n", static_cast<int>(::getpid()));
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 2;
    for (int signal : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP})
        std::signal(signal, OnSignal);

    orvex::LinkEndpoint::QueryHandler handler = [&](int32_t code) {
        int32_t value = 2009;
        if (code >= 110 && code <= 160 && code % 10 == 0)
            value = unitCounter();
        else if (code == 170)
            value = static_cast<int32_t>((MonotonicMs() - startMs) / 100); // always moving
        AppendLine(folder + "fake_queries.log",
                   std::to_string(MonotonicMs()) + " " + std::to_string(code) + " " + std::to_string(value) + "\n");
        return value;
    };
    // The endpoint of the calling user, or the test's own in ORVEX_LINK_ENDPOINT.
    orvex::LinkEndpoint endpoint(handler);
    AppendLine(folder + "fake_events.log", "started " + std::to_string(startMs) + "\n");
    const bool waitForFile = std::getenv("ORVEX_FAKE_LINK_WAIT") != nullptr;
    const std::string openFile = folder + "link_open";
    bool created = false;

    bool blocked = false;
    for (;;) {
        if (!created && (!waitForFile || ::access(openFile.c_str(), F_OK) == 0)) {
            created = true;
            if (!endpoint.CreateLinkWindow())
                std::fprintf(stderr, "fake service: %s\n", endpoint.LastError().c_str());
        }
        pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {blocked ? -1 : endpoint.ListenFd(), POLLIN, 0}};
        const int waitMs = created ? -1 : 50;
        if (::poll(fds, 2, waitMs) < 0 && errno != EINTR)
            return 3;
        if (fds[1].revents & POLLIN)
            endpoint.ServePending();
        unsigned char signal = 0;
        while (::read(signalPipe[0], &signal, 1) == 1) {
            if (signal == SIGUSR1 && frozenAtMs.load() == 0) {
                frozenAtMs = MonotonicMs();
                AppendLine(folder + "fake_events.log", "frozen " + std::to_string(frozenAtMs.load()) + "\n");
            } else if (signal == SIGUSR2) {
                // The endpoint stays bound but is never served: a main thread that hangs.
                blocked = true;
                AppendLine(folder + "fake_events.log", "blocked " + std::to_string(MonotonicMs()) + "\n");
            } else if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) {
                return 0;
            }
        }
    }
}
