#pragma once
// The service manager's notification socket, the datagram protocol of sd_notify: systemd
// names a Unix datagram socket in NOTIFY_SOCKET (a path, or an abstract name written with a
// leading "@") and reads one "KEY=value" line list per datagram. Without a socket nothing is
// sent, so the program runs the same outside systemd.

#include <string>

namespace orvex {

class SystemdNotify {
public:
    // No socket: Notify does nothing.
    SystemdNotify() = default;
    explicit SystemdNotify(std::string socketName) : socketName_(std::move(socketName)) {}

    // The socket named in NOTIFY_SOCKET. NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID are
    // removed from the environment, so that the programs we start never speak for us.
    // Main thread, before other threads run.
    static SystemdNotify TakeFromEnvironment();

    bool Enabled() const { return !socketName_.empty(); }
    const std::string& SocketName() const { return socketName_; }

    // Sends state ("READY=1", "WATCHDOG=1") as one datagram without waiting. False without a
    // socket, for a name that is no socket address, or when the send failed.
    bool Notify(const std::string& state) const;

private:
    std::string socketName_;
};

} // namespace orvex
