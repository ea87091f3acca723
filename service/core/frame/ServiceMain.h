#pragma once
// The service program without its window: owns the service core and the ASCII links, creates
// the six controllers, and does what the main window's buttons and its status timers ask (the
// start/stop toggles, the auto-hide and auto-start sequence, the status shown in the grid and
// the tray, the link window's answers, the status file, the frame files) and both shutdown paths.
// Main thread only, except where a member says otherwise.

#include "AsciiLinkSet.h"
#include "BackWork.h"
#include "FrameRing.h"
#include "ServiceCore.h"
#include "StatusDisplay.h"

#include <array>
#include <functional>
#include <optional>
#include <memory>
#include <string>

namespace orvex {

class ServiceMain {
public:
    // Makes the controller of one object index with the full path of its settings file.
    using UnitFactory = std::function<UnitSlot(int unitIndex, const std::string& iniFileName, ServiceCore& core)>;

    static constexpr int kShutdownWaitMs = 750;
    // How long the ordered shutdown keeps writing queued statements after the controllers stop.
    static constexpr int kShutdownDrainMs = 5000;
    static constexpr int kDrainPollMs = 50;

    // The real controllers on their serial ports.
    static UnitSlot MakeUnit(int unitIndex, const std::string& iniFileName, ServiceCore& core);
    // "puf.INI", "puo1.INI" ... "pkn.INI".
    static std::string UnitIniName(int unitIndex);

    ServiceMain(const Clock& clock, std::string databaseName, std::string programFolder,
                TEventFIFO& events = EventFIFO());
    ~ServiceMain();
    ServiceMain(const ServiceMain&) = delete;
    ServiceMain& operator=(const ServiceMain&) = delete;

    ServiceCore Core;
    BackWork Sequence;
    // The frame monitor of each line, always on; the ASCII links write to theirs from the
    // start, the flotation link from its controller's creation.
    LineRings Frames;
    // Once set, the tray icon and its hint are no longer updated, until the window finds a
    // tray again (a desktop whose tray started late).
    bool TrayFailed = false;

    // Start-up announcements: the error event "--> Запуск программы <---" and the journal row.
    void PutStartEvent();
    void LogServiceStart();
    // Creates the six controllers in object index order, each followed by its LoadIni.
    void CreateControllers(const UnitFactory& factory = MakeUnit);

    UnitController* Unit(int unitIndex) const;
    TPUF_control* Flotation() const;
    UnitArray Units() const;

    // The Start/Stop button of a unit: stops a running controller, starts a stopped one,
    // nothing when the controller does not exist.
    void ToggleUnit(int unitIndex);

    // Timer handler with its guards.
    void TimerBackWorkTimer(const std::function<void()>& hideWindow);

    // Steps 2 and 3 of the refresh: the tray image (setTrayImage false: the tray failed), the
    // grid rows and, every five seconds, the status text as the tray hint.
    struct StatusView {
        std::function<bool(int image)> SetTrayImage;
        std::function<void(const ServiceStatus& status)> ShowRows;
        std::function<bool(const std::string& hint)> SetTrayHint;
    };
    void UpdateStatus(const StatusView& view);

    // The link window's answer to code.
    int32_t LinkQuery(int32_t code) const;

    // The main settings file, then every controller's SaveIni. False when the main file could
    // not be written (the controllers are still saved).
    bool SaveSettings();

    // Ordered shutdown up to the closing of the window: the closing flag, a SYS_LOG line, the queue into
    // the spool (synced), stop the running controllers (PUF, then PUO 1..PKN), wait while one
    // still runs (at most kShutdownWaitMs), write the spool and what the stopped threads queued
    // (at most kShutdownDrainMs, a statement the server hangs on cut at the bound, also waiting
    // for threads still ending), save. The destructor writes the closing's last line.
    // wait(ms) is the pause; tests pass one that does not sleep.
    void OrderedShutdown(const std::function<void(int ms)>& wait);
    // Forced shutdown before the process ends (a signal, the session's end): journal row,
    // SYS_LOG line, the closing flag, then like the ordered one: the queue into the spool, stop the
    // units, write what is spooled and queued (at most kShutdownDrainMs) and spool the rest; save.
    void ForcedShutdown(const std::function<void(int ms)>& wait);

    // Main thread, once a second: a line that went from good to failing has its frame monitor
    // written to SYS_LOG/<yyyy_mm_dd_hh_nn_ss>_<line>.frames (orvex-monitor --read shows it),
    // with an error event naming the file; a line that keeps flapping writes at most one file
    // every kFrameDumpGapMs. The paths written.
    static constexpr int64_t kFrameDumpGapMs = 15 * 60 * 1000;
    std::vector<std::string> WriteFrameDumps();

    // The status file's text and its rewrite (to a temporary name, then renamed).
    std::string StatusFileText() const;
    bool WriteStatusFile() const;
    std::string StatusFilePath() const;

private:
    void RunGuarded(const char* failureText, const std::function<void()>& step);
    bool AnyRunning() const;
    // A SYS_LOG line stamped to the millisecond, so the time a close takes can be read off.
    void LogCloseStep(const std::string& text) const;
    int DrainAtClose(const std::function<void(int ms)>& wait);
    void StopAndWrite(const std::function<void(int ms)>& wait);

    AsciiLinkSet links_;
    bool closeLogged_ = false;
    // Tick of each line's last frame file; unset before the first.
    std::array<std::optional<int64_t>, LineRings::kLineCount> lastFrameDump_{};
};

} // namespace orvex
