#pragma once
// Runs orvex-panel-sim for a test: in a fresh folder, ready once its state file is written,
// stopped (by its PID only) when the object goes away. Its error output (with --verbose every
// request and reply) is kept in logPath().

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvex::test {

class PanelSimProcess {
public:
    // Starts the simulator with extra options (--dir is added); check ok() afterwards.
    explicit PanelSimProcess(const std::vector<std::string>& options = {});
    ~PanelSimProcess();
    PanelSimProcess(const PanelSimProcess&) = delete;
    PanelSimProcess& operator=(const PanelSimProcess&) = delete;

    bool ok() const { return pid_ > 0 && ready_; }
    const std::string& error() const { return error_; }
    const std::string& dir() const { return dir_; }
    std::string logPath() const { return dir_ + ".log"; }
    // The published link of a panel ("puf", "puo1" ...).
    std::string link(const std::string& panel) const { return dir_ + "/" + panel; }

    // Sends one control line and waits until the simulator has applied it.
    bool command(const std::string& line);
    // The panel's line in the state file: "<name> <device> up|down <faults>", or empty.
    std::string panelState(const std::string& panel) const;
    // Polls the state file until the panel's line is up (or down); false on time-out.
    bool waitLine(const std::string& panel, bool up, std::chrono::milliseconds limit) const;

private:
    long commandCount() const;

    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
    bool ready_ = false;
    long sent_ = 0;
};

} // namespace orvex::test
