#pragma once
// The window-free half of the main window: settings, the work connection with its command and
// select queues, the journal writer, the event drain, the housekeeping, the hourly ranges, the
// six controller slots and the shutdown flag. The Qt shell calls the Timer* handlers from its timers; tests
// call them directly.
//
// Threads: every Timer* handler, ButMySQL_testClick and AppException run on the main thread.
// Push_MySQL_cmd, Select_MySQL_value and Add_log_record may be called from any thread.

#include "ControlLog.h"
#include "Database.h"
#include "Eventlog.h"
#include "HourSums.h"
#include "Housekeeping.h"
#include "PlantUnits.h"
#include "SelectQueue.h"
#include "ServiceContext.h"
#include "ServiceSettings.h"
#include "Spool.h"
#include "SpoolBackFill.h"
#include "SqlQueue.h"
#include "StatementQuarantine.h"
#include "TrendHourKeeper.h"
#include "UnitController.h"
#include "WriteRefusal.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace orvex {

class ServiceCore final : public ServiceContext {
public:
    static constexpr int kStatementsPerTick = 12;
    static constexpr int kSelectsPerTick = 12;
    static constexpr int kSelectWaitMs = 3500;
    static constexpr int kEventsPerDrainTick = 10;
    // A statement that met a lost connection runs again at most this often, then goes to the
    // quarantine.
    static constexpr int kMaxLostConnectionReruns = 2;
    // A statement the server rejects for itself runs this often (a tick apart), then goes to the
    // quarantine and the queue goes on behind it.
    static constexpr int kMaxRejectedRuns = 3;

    // programFolder (with or without a trailing "/") becomes the program folder of the process
    // (day log files, settings); the folder "LOG" is created in it. Events of the core go to
    // events, which TimerGetLogTimer drains.
    ServiceCore(const Clock& clock, std::string databaseName, std::string programFolder,
                TEventFIFO& events = EventFIFO());
    ~ServiceCore() override;
    ServiceCore(const ServiceCore&) = delete;
    ServiceCore& operator=(const ServiceCore&) = delete;

    // Main settings; load them before the first connect tick.
    ServiceSettings Settings;

    // Set when the ordered or forced shutdown begins: the database timers then do nothing.
    std::atomic<bool> Closing{false};
    // True while the main loop runs; the event drain waits for it.
    std::atomic<bool> AppRunning{false};

    // Statements executed without error since start (the database heartbeat). Main thread.
    int32_t ProcessedCommandCount = 0;

    // Controller slots in object index order; slot UNIT_PUF should also be a SignalSetLoader.
    std::array<std::unique_ptr<UnitController>, UNIT_COUNT> Controllers;

    // Where alarm events are shown; none means they are only logged.
    AlarmSink* Alarms = nullptr;
    // Opens the signal table editor's dataset after a connection; false beeps.
    std::function<bool()> OpenSignalTableEditor;
    // Receives what escapes a handler (message, or nullptr when there is none). Defaults to
    // AppException.
    std::function<void(const std::string*)> ExceptionSink;

    // --- ServiceContext (any thread) ---
    bool Push_MySQL_cmd(const std::string& statement) override;
    bool Select_MySQL_value(const std::string& statement, SqlVariant& result) override;
    bool Add_log_record(const std::string& messageText, const std::string& messageKind, int32_t section,
                        const std::string& objectName) override;
    bool DatabaseOpenedOnce() const override { return openedOnce_.load(); }
    TAsciiLink* FindAsciiLink(const std::string& name) override;
    std::string ProgramFolder() const override { return programFolder_; }
    const Clock& GetClock() const override { return clock_; }

    // --- queues ---
    // Queues (or spools) every statement in order, or none of them (main thread: an editor that
    // must not leave half a change behind).
    bool Push_MySQL_cmds(const std::vector<std::string>& statements);
    // Main thread: the oldest statement, or false and an empty text.
    bool Pop_MySQL_cmd(std::string& statement);
    bool Push_MySQL_select(SelectItemPtr item);
    bool Pop_MySQL_select(SelectItemPtr& item);
    int CommandQueueCount() const { return commands_.Count(); }
    int64_t RefusedPushCount() const { return commands_.RefusedCount(); }
    int SelectQueueCount() const { return selects_.Count(); }
    // Run on the requester's thread for each queued select (see SelectQueue::SetWake).
    void SetSelectWake(std::function<void()> wake) { selects_.SetWake(std::move(wake)); }

    // --- spool: the folder "SPOOL" beside the program (capped by Settings.SpoolSizeMB). While
    // the database is down or the queue full, pushes go there; the work timer writes it back.
    static constexpr const char* kSpoolFolder = "SPOOL";
    Spool& StatementSpool() { return spool_; }
    const Spool& StatementSpool() const { return spool_; }
    // Shutdown (main thread): what the queue still holds goes to the spool, which is written to
    // disk. The number of statements neither written nor spooled.
    int SpoolLeftovers();

    // --- the server's answers (main thread). A server that cannot take writes now keeps
    // everything in order in the spool (live pushes behind it) and is asked again after a pause
    // that grows from 1 s to 60 s; one event when the refusal begins, one when it ends.
    const WriteRefusal& Refusal() const { return refusal_; }
    // Statements kept in the quarantine file since start (rejected by the server for themselves).
    int64_t QuarantinedCount() const { return quarantine_.Added(); }
    const std::string& QuarantinePath() const { return quarantine_.Path(); }
    // Pushes refused (neither queued nor spooled) while the server refused writes: without a
    // spool the queue fills up. Any thread.
    int64_t RefusalDroppedCount() const { return refusalDropped_.load(); }
    // After work on the work connection outside the work timer (the hour sums): a connection it
    // lost is handled like every other loss (reported once, the queue goes to the spool).
    void CheckWorkConnection();
    // The main window's hour timer, after the flotation controller's own sums: one hour whose
    // minute rows came late is built again, once the back-fill has ended.
    void RebuildLateHours();
    // Hours whose hoursum rows are still owed a rebuild; the list survives a restart in this
    // file of the spool folder.
    static constexpr const char* kLateHoursFile = "late-hours";
    size_t LateHoursPending() const { return lateHours_.Count(); }
    // The hourly ranges of the minute tables (trend_hour), kept by the work timer. Main thread.
    const TrendHourKeeper& TrendHours() const { return trendHours_; }
    // --- timer handlers (main thread) ---
    // Every 10 s: opens the work connection when it is closed, and leaves a server that is no
    // longer a ready cluster member for the next in the HostName list (an event names both).
    void TimerMySQLConnectTimer();
    void TimerMySQL_workTimer();   // every 100 ms
    void TimerMySQL_selectTimer(); // every 100 ms
    void TimerGetLogTimer();       // every 250 ms

    // Shutdown: puts what the queue holds into the spool (synced) first, then answers waiting
    // selects and writes the spool (without a spool: the queue) on the open work connection,
    // whatever Closing says, until it is written, the server refuses, the connection is lost or
    // maxMs have passed; a statement the server hangs on is cut at the bound. The number of
    // statements left in the queue (neither written nor spooled).
    int DrainCommandQueue(int64_t maxMs);

    // The "Протестировать" button: tries the connection with the texts of the page's fields
    // and reports the outcome in a box. True when the test connection opened.
    bool ButMySQL_testClick(const std::string& hostName, const std::string& login, const std::string& password);

    // Errors that escape a handler: "*** Ошибка: " + message (or "!!! Неизвестная ошибка !!!"),
    // with a beep at most once a second.
    void AppException(const std::string* message);

    // The work connection (main thread): for the signal-set loader, the hourly sums, the views.
    Database& WorkConnection() { return work_; }
    bool WorkConnected() const { return work_.Connected(); }
    // The server the work connection writes to (an entry of the HostName list), or empty.
    const std::string& WorkServer() const { return work_.ServerInUse(); }

    // The ASCII links the main window carries, by name ("AsciiLink_PUO1" ...); not owned.
    void RegisterAsciiLink(const std::string& name, TAsciiLink* link);

    TEventFIFO& Events() { return events_; }
    const TEventFIFO& Events() const { return events_; }

private:
    void SetWorkParams();
    void FirstConnectionSetup();
    bool RunQueuedStatements();
    bool RunOneStatement(SqlQueue::Entry entry);
    bool ToQuarantine(const std::string& statement, unsigned code, const std::string& error);
    void DuplicateMinute(const std::string& where, int count);
    void WriteRefused(unsigned code, const std::string& error);
    void WriteAccepted();
    void DatabaseLost();
    SpoolBackFill::Outcome BackFill();
    void KeepTrendHours();
    void RunQueuedSelects();
    void HandleEvent(const TEventFIFO_Rec& event);
    void ShowAlarm(const TEventFIFO_Rec& event);
    void PutCoreError(const std::string& text);
    void Escape(const std::string& message);

    const Clock& clock_;
    TEventFIFO& events_;
    std::string programFolder_;
    Database work_;
    Database test_;
    std::string lastServer_; // the server of the last opening: a different one is a move
    SqlQueue commands_;
    SelectQueue selects_;
    ControlLog controlLog_;
    Spool spool_;
    StatementQuarantine quarantine_;
    SpoolBackFill backFill_;
    int64_t backFilled_ = 0; // statements written back in the current back-fill
    // Until the first connect succeeds, and after a failed connect or a lost connection: pushes
    // then go to the spool, so nothing waits in memory for the connect timer.
    std::atomic<bool> databaseDown_{true};
    WriteRefusal refusal_;
    std::atomic<bool> refusing_{false}; // refusal_.Active() for the pushing threads
    std::atomic<int64_t> refusalDropped_{0};
    std::string rejectedText_; // the queued statement the server last rejected
    int rejectedRuns_ = 0;
    LateHourSums lateHours_;
    Housekeeping housekeeping_;
    TrendHourKeeper trendHours_;
    std::atomic<bool> openedOnce_{false};
    std::map<std::string, TAsciiLink*> asciiLinks_;
    int64_t lastExceptionBeepMs_;
    bool exceptionBeeped_ = false;
    std::mt19937 random_;
};

// The main window's hour timer (every second): runs the flotation controller's hourly sums
// while the service is not closing, the work connection is open and the controller exists.
void TimerHourUpdateTimer(ServiceCore& core);

} // namespace orvex
