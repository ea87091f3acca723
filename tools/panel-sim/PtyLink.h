#pragma once
// One pseudo-terminal published under a stable link name. Closing it is the simulator's way
// of pulling the cable: the peer sees a hang-up and the link vanishes until it is reopened.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace panelsim {

class PtyLink {
public:
    explicit PtyLink(std::string linkPath);
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // Creates the pty and points the link at it; false with a text on failure.
    bool open(std::string& error);
    // Closes both ends and removes the link (only if it still points at our pty).
    void close();
    bool isOpen() const { return master_ >= 0; }
    int fd() const { return master_; }
    const std::string& linkPath() const { return linkPath_; }
    const std::string& devicePath() const { return devicePath_; }

    // A real port's exclusive mode ends with its holder's last close; our own slave descriptor
    // keeps the pty alive, so a holder that was killed would leave it locked for good. When
    // exclusive mode is on and nobody holds the port's lock any more, switch it off.
    void releaseOrphanedExclusive();

    // Non-blocking; -1 with errno as read(2)/write(2).
    ssize_t read(void* buffer, size_t size);
    ssize_t write(const void* data, size_t size);

private:
    std::string linkPath_;
    std::string devicePath_;
    int master_ = -1;
    int slave_ = -1; // kept open so the master never sees a hang-up between peers
};

} // namespace panelsim
