#pragma once
// What the main window relies on in every plant-unit controller (flotation, jig, hydrosizer,
// weigher). Each controller owns one poll thread; the main thread starts and stops it, shows
// its counters and edits its settings and signal set.
//
// Threads: the counters and flags are shared without locks (atomics). The signal set is owned
// by the main thread; a poll thread reads it under SignalsMutex(), and the main thread replaces
// a calibration only under the same lock, so a poll thread never sees a half-replaced table.

#include "SignalSet.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orvex {

class UnitController {
public:
    explicit UnitController(std::string iniFileName) : IniFileName(std::move(iniFileName)) {}
    virtual ~UnitController() = default;
    UnitController(const UnitController&) = delete;
    UnitController& operator=(const UnitController&) = delete;

    // Reads / writes the controller's settings file.
    virtual void LoadIni() = 0;
    virtual void SaveIni() = 0;

    // Starts the poll thread; a running controller is not started twice. True when started.
    virtual bool StartReceive() = 0;
    // Asks the poll thread to end and waits a bounded time. True when it ended in that time.
    virtual bool StopReceive() = 0;

    // Settings shown and edited by the operator pages.
    virtual std::string PortName() const = 0;
    virtual void SetPortName(const std::string& name) = 0;
    virtual int32_t PortSpeed() const = 0;
    virtual void SetPortSpeed(int32_t speed) = 0;
    virtual int32_t AverageLen() const = 0;
    // False (and nothing changed) when the length is refused.
    virtual bool SetAverageLen(int32_t length) = 0;

    const std::string IniFileName;

    std::atomic<bool> Running{false};
    std::atomic<bool> StopRequested{false};
    std::atomic<int32_t> CycleCounter{0};
    std::atomic<int32_t> ErrorCount{0};

    // The signal set: SignalNames[i] names Signals[i]. Guard reads from the poll thread and
    // every change from the main thread with SignalsMutex().
    std::vector<std::string> SignalNames;
    std::vector<TSignalSet> Signals;
    std::mutex& SignalsMutex() const { return signalsMutex_; }

private:
    mutable std::mutex signalsMutex_;
};

} // namespace orvex
