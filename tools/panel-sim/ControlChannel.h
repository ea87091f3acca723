#pragma once
// The FIFO DIR/control through which tests and soak runs switch faults while the simulator runs.

#include <string>
#include <vector>

namespace panelsim {

class ControlChannel {
public:
    explicit ControlChannel(std::string path);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Creates the FIFO (replacing a stale file) and opens it; false with a text on failure.
    bool open(std::string& error);
    int fd() const { return fd_; }
    // Reads what is waiting and returns the complete lines.
    std::vector<std::string> takeLines();

private:
    std::string path_;
    int fd_ = -1;
    std::string pending_;
};

} // namespace panelsim
