#pragma once
// The simulator: all panels, the control channel and the state file on one thread around poll().

#include "ControlChannel.h"
#include "Panel.h"
#include "SimOptions.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace panelsim {

class Simulator {
public:
    explicit Simulator(SimOptions options);
    // Creates the panels, their lines and the control channel; false with a text on failure.
    bool start(std::string& error);
    // Serves until stopFd becomes readable (the signal handler writes to it).
    void run(int stopFd);
    // Closes every line and removes the links, the FIFO and the state file.
    void stop();

private:
    Millis now() const;
    Micros nowUs() const;
    static constexpr Millis kLineCheckMs = 500;

    // Time until the next reply byte or line event is due, at most kLineCheckMs.
    timespec pollTimeout() const;
    void readRequests(Panel& panel);
    // Brings lines back, runs planned drops, sends due replies, frees lines whose holder died;
    // rewrites the state on change.
    void serviceLines();
    void applyCommand(const std::string& line);
    bool applyToPanels(const std::string& target, const std::vector<std::string>& words, std::string& error);
    bool applyToPanel(Panel& panel, const std::vector<std::string>& words, std::string& error);
    Panel* findPanel(const std::string& name);
    void writeState() const;

    SimOptions options_;
    std::vector<std::unique_ptr<Panel>> panels_;
    std::unique_ptr<ControlChannel> control_;
    long commands_ = 0;
    Millis lastLineCheck_ = 0;
};

} // namespace panelsim
