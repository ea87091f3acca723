#pragma once
// Another process that holds a serial port open, to show that a second opener is refused.

#include <string>
#include <sys/types.h>

namespace orvex::test {

class PortHolder {
public:
    // Forks a child that opens path and keeps it open; returns once the child has tried.
    explicit PortHolder(const std::string& path);
    // Releases the port if that has not happened yet.
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    // Whether the child has the port open.
    bool Holding() const { return holding_; }
    // Lets the child close the port and end, and waits for it.
    void Release();

private:
    pid_t child_ = -1;
    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    bool holding_ = false;
};

} // namespace orvex::test
