/*
 * Turns SIGTERM, SIGHUP and SIGINT into a byte written to a self-pipe from the signal handler. A
 * QSocketNotifier reads that byte back on the main thread and emits shutdownRequested, and the
 * session manager's commitDataRequest emits the same signal.
 */
#include "ShutdownWatch.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace orvex {

namespace {

// Shared by the handler and every ShutdownWatch; it is created once and stays open for the life of
// the process.
int selfPipe[2] = {-1, -1};

void OnShutdownSignal(int signal)
{
    // The handler only writes one byte and restores errno, so the interrupted code sees the errno
    // it had before.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    (void)!::write(selfPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

ShutdownWatch::ShutdownWatch(QObject* parent) : QObject(parent)
{
    // If the pipe cannot be made, no handler is installed and the signals keep their default
    // action.
    if (selfPipe[0] < 0 && ::pipe2(selfPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnShutdownSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);

    notifier_ = new QSocketNotifier(selfPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char byte;
        // Drains every queued byte and then emits once, so a burst of signals yields a single
        // shutdownRequested.
        while (::read(selfPipe[0], &byte, 1) == 1) {
        }
        emit shutdownRequested();
    });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { emit shutdownRequested(); });
    }
}

ShutdownWatch::~ShutdownWatch()
{
    // Restores the default action; the pipe stays open for a later watch.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

} // namespace orvex
