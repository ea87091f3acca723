#pragma once
// The service's core without any window: owns the main settings, the six controller slots, the
// work pipeline (the work connection and what runs on it), the journal writer, the event drain
// with its alarm windows, the test button, the ASCII link registry and the shutdown flag. Its
// Timer* handlers are what the Qt shell's timers call; tests call them directly.
//
// Threads: every Timer* handler, ButMySQL_testClick and AppException run on the main thread.
// Push_MySQL_cmd, Select_MySQL_value and Add_log_record may be called from any thread.

#include "ControlLog.h"
#include "Eventlog.h"
#include "PlantUnits.h"
#include "ServiceContext.h"
#include "ServiceSettings.h"
#include "SignalSetLoader.h"
#include "UnitController.h"
#include "WorkPipeline.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <type_traits>

namespace orvex {

class TPUF_control;

// A controller for a slot, with what the core needs of its type, known where it is made: the
// flotation controller (hourly sums, late hours) and the signal-set loader (first connection).
// The flotation controller's header is not needed here: is_base_of asks only for the unit's type
// to be complete.
struct UnitSlot {
    UnitSlot() = default;
    UnitSlot(std::nullptr_t) {}
    template <class Unit> UnitSlot(std::unique_ptr<Unit> unit)
    {
        if constexpr (std::is_base_of_v<TPUF_control, Unit>)
            Flotation = unit.get();
        if constexpr (std::is_base_of_v<SignalSetLoader, Unit>)
            Loader = unit.get();
        Controller = std::move(unit);
    }
    std::unique_ptr<UnitController> Controller;
    TPUF_control* Flotation = nullptr;
    SignalSetLoader* Loader = nullptr;
};

class ServiceCore final : public ServiceContext {
public:
    static constexpr int kEventsPerDrainTick = 10;

    // programFolder (with or without a trailing "/") becomes the program folder of the process
    // (day log files, settings); the folder "LOG" is created in it, the pipeline's spool folder
    // beside it. Events of the core go to events, which TimerGetLogTimer drains.
    ServiceCore(const Clock& clock, std::string databaseName, std::string programFolder,
                TEventFIFO& events = EventFIFO());
    ~ServiceCore() override;
    ServiceCore(const ServiceCore&) = delete;
    ServiceCore& operator=(const ServiceCore&) = delete;

    // Main settings, loaded by the constructor; the pipeline reads them at each tick.
    const ServiceSettings& Settings() const { return settings_; }
    ServiceSettings& MutableSettings() { return settings_; }

    // Set when the ordered or forced shutdown begins: the database timers then do nothing.
    void SetClosing(bool closing) { closing_ = closing; }
    bool IsClosing() const { return closing_; }
    // For a wait on another thread that must end when the shutdown begins.
    const std::atomic<bool>& ClosingFlag() const { return closing_; }
    // Set while the main loop runs; the event drain waits for it.
    void SetAppRunning(bool running) { appRunning_ = running; }

    // Controller slots in object index order (UNIT_PUF ... UNIT_PKN); nullptr outside the range
    // or where none is installed. Installing ends the controller the slot held.
    UnitController* Unit(int unitIndex) const;
    std::array<UnitController*, UNIT_COUNT> Units() const;
    void SetUnit(int unitIndex, UnitSlot slot);
    // The flotation controller when slot UNIT_PUF holds one (a test double may hold the slot).
    TPUF_control* Flotation() const { return flotation_; }

    // Where alarm events are shown; none means they are only logged.
    AlarmSink* Alarms = nullptr;
    // Opens the signal table editor's dataset after a connection; false beeps.
    std::function<bool()> OpenSignalTableEditor;
    // Receives what escapes a handler (message, or nullptr when there is none). Defaults to
    // AppException.
    std::function<void(const std::string*)> ExceptionSink;

    // --- ServiceContext (any thread) ---
    bool Push_MySQL_cmd(const std::string& statement) override { return work_.Push_MySQL_cmd(statement); }
    bool Select_MySQL_value(const std::string& statement, SqlVariant& result) override
    {
        return work_.SelectValue(statement, result);
    }
    bool Add_log_record(const std::string& messageText, const std::string& messageKind, int32_t section,
                        const std::string& objectName) override;
    bool DatabaseOpenedOnce() const override { return work_.OpenedOnce(); }
    TAsciiLink* FindAsciiLink(const std::string& name) override;
    std::string ProgramFolder() const override { return programFolder_; }
    const Clock& GetClock() const override { return clock_; }

    // The queues, the spool, the server's refusals, the late hours and the hourly ranges.
    WorkPipeline& Work() { return work_; }
    const WorkPipeline& Work() const { return work_; }
    // The work connection (main thread): for the signal-set loader, the hourly sums, the views.
    Database& WorkConnection() { return work_.Connection(); }
    bool WorkConnected() const { return work_.Connected(); }

    // --- timer handlers (main thread); none does anything while the service is closing ---
    // Every 10 s: opens the work connection when it is closed, and leaves a server that is no
    // longer a ready cluster member for the next in the HostName list (an event names both).
    // After an opening: the signal table editor, the flotation signal set, the last_state row.
    void TimerMySQLConnectTimer();
    void TimerMySQL_workTimer();   // every 100 ms
    void TimerMySQL_selectTimer(); // every 100 ms
    void TimerGetLogTimer();       // every 250 ms (waits for SetAppRunning instead)
    // Every second: the flotation controller's hourly sums, then one late hour, while the work
    // connection is open and slot UNIT_PUF holds the flotation controller.
    void TimerHourUpdateTimer();

    // Shutdown (main thread), whatever the closing flag says: see WorkPipeline.
    int DrainCommandQueue(int64_t maxMs) { return work_.DrainCommandQueue(maxMs); }
    int SpoolLeftovers() { return work_.SpoolLeftovers(); }

    // The "Протестировать" button: tries the connection with the texts of the page's fields
    // and reports the outcome in a box. True when the test connection opened.
    bool ButMySQL_testClick(const std::string& hostName, const std::string& login, const std::string& password);

    // Errors that escape a handler: "*** Ошибка: " + message (or "!!! Неизвестная ошибка !!!"),
    // with a beep at most once a second.
    void AppException(const std::string* message);

    // The ASCII links the main window carries, by name ("AsciiLink_PUO1" ...); not owned.
    void RegisterAsciiLink(const std::string& name, TAsciiLink* link);

    TEventFIFO& Events() { return events_; }
    const TEventFIFO& Events() const { return events_; }

private:
    void FirstConnectionSetup();
    void HandleEvent(const TEventFIFO_Rec& event);
    void ShowAlarm(const TEventFIFO_Rec& event);
    void PutCoreError(const std::string& text);
    void Escape(const std::string& message);

    const Clock& clock_;
    TEventFIFO& events_;
    std::string programFolder_;
    ServiceSettings settings_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> appRunning_{false};
    Database test_;
    ControlLog controlLog_;
    WorkPipeline work_;
    // After the pipeline: the poll threads push into it until they end.
    std::array<std::unique_ptr<UnitController>, UNIT_COUNT> units_;
    TPUF_control* flotation_ = nullptr;
    SignalSetLoader* loader_ = nullptr;
    std::map<std::string, TAsciiLink*> asciiLinks_;
    int64_t lastExceptionBeepMs_;
    bool exceptionBeeped_ = false;
    std::mt19937 random_;
};

} // namespace orvex
