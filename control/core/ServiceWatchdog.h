#pragma once
// The watchdog without its window: every 5 s it checks that the service runs, reads its
// activity counters through the link window and kills it when no unit counter has moved for
// more than 30 s, so that the next check starts it afresh. Main thread only.
//
// Elapsed time is measured on the monotonic tick, so a clock step or a summer-time change never
// kills a healthy service.
//
// Under systemd (Type=notify with WatchdogSec) every finished check sends "WATCHDOG=1": the
// beat comes from the check cycle itself, so a check that hangs stops it and systemd restarts
// the control program.

#include "Clock.h"
#include "GuardLog.h"
#include "ServiceLink.h"
#include "ServiceProcesses.h"
#include "SystemdNotify.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace orvex {

enum class StateColour { Red, Green, Yellow };

// RGB of the state label's text: standard red, green (0, 128, 0) and yellow.
uint32_t StateColourRgb(StateColour colour);

struct CounterEntry {
    const char* caption;
    int32_t code;
};

// The counter table: positions 0..5 are the unit counters that decide, 6 is the SQL counter.
inline constexpr std::array<CounterEntry, 7> kCounterTable{{
    {"Циклов контроля ПУФ", 110},
    {"Циклов контроля ПУ отсадкой №1", 120},
    {"Циклов контроля ПУ отсадкой №2", 130},
    {"Циклов контроля ПУ отсадкой №3", 140},
    {"Циклов контроля ПУ гидросайзером", 150},
    {"Циклов контроля ПУ весами", 160},
    {"Обработанно команд SQL", 170},
}};
inline constexpr int kUnitCounterCount = 6;
inline constexpr int kGridRows = 8;
inline constexpr int kGridColumns = 2;

class ServiceWatchdog {
public:
    static constexpr int kNormalSeconds = 15;
    static constexpr int kRestartAfterSeconds = 30;

    ServiceWatchdog(std::string serviceExePath, const Clock& clock, ServiceProcesses& processes, ServiceLink& link,
                    GuardLog& log, SystemdNotify systemd = SystemdNotify());

    // One check. Failures inside the counter loop are logged and end the check; others escape
    // to TimerServiceCheckTimer(). An endpoint that turns out not to be the service's (gone,
    // squatted, too busy to tell) ends the check as a missing link window: never a kill.
    void check_service_state();
    // The body of TimerServiceCheck: the check, with any escaping failure logged, then the
    // watchdog beat to systemd.
    void TimerServiceCheckTimer();
    // Tells systemd that the control program has started ("READY=1").
    void AnnounceReady() const;
    // Sets the state text and colour and tells the window at once.
    void set_state(const std::string& text, StateColour colour);
    void WriteGuardLog(const std::string& text) { log_.WriteGuardLog(text); }
    // "!!!  Ошибка: " + message, for failures that reach the application's handler.
    void LogUnexpectedError(const std::string& message);

    // Called by set_state; the window shows the new state here. A failure is logged.
    std::function<void()> OnStateChanged;

    const std::string& ServiceExePath() const { return serviceExePath_; }
    const std::string& ServiceStateText() const { return stateText_; }
    StateColour ServiceStateColour() const { return stateColour_; }
    const std::array<int32_t, 10>& LastCounters() const { return lastCounters_; }
    // Whole seconds since a unit counter last changed or the service was started or killed.
    int64_t SecondsSinceChange() const;
    // The counter grid as the check fills it: row 0 is the header, rows 1..7 the counters.
    const std::array<std::array<std::string, kGridColumns>, kGridRows>& Cells() const { return cells_; }
    // True once a check has laid out the grid (header and column widths).
    bool GridLaidOut() const { return gridLaidOut_; }
    uint64_t StartCount() const { return starts_; }
    uint64_t KillCount() const { return kills_; }

    // The Prometheus text of the status file.
    std::string StatusText() const;
    // Rewrites the status file (temporary name, then rename). False when it could not.
    bool WriteStatusFile(const std::string& path) const;

private:
    void StartService();
    void ReportNoLinkWindow();
    bool ReadCounters(bool& anyAnswer);
    void ApplyTimeRule(bool anyAnswer);

    std::string serviceExePath_;
    const Clock& clock_;
    ServiceProcesses& processes_;
    ServiceLink& link_;
    GuardLog& log_;
    SystemdNotify systemd_;

    std::string stateText_ = "Неопределенное";
    StateColour stateColour_ = StateColour::Yellow;
    std::array<int32_t, 10> lastCounters_{};
    int64_t lastChangeTickMs_;
    std::array<std::array<std::string, kGridColumns>, kGridRows> cells_{};
    bool gridLaidOut_ = false;
    uint64_t starts_ = 0;
    uint64_t kills_ = 0;
};

} // namespace orvex
