#pragma once
// The work connection and everything that runs on it: the command queue (written in order, a
// batch a tick), the select queue, the spool (pushes while the database is down, written back
// before the live ones), the server's refusals and the quarantine, the late hours, the
// clean-up and the hourly ranges. ServiceCore owns it and calls it from its timer handlers.
//
// Threads: the push methods (Push_MySQL_cmd, Push_MySQL_cmds, Push_MySQL_select, SelectValue)
// and the counters marked so may be called from any thread; everything else runs on the main
// thread.

#include "Database.h"
#include "Eventlog.h"
#include "HourSums.h"
#include "Housekeeping.h"
#include "SelectQueue.h"
#include "ServiceContext.h"
#include "ServiceSettings.h"
#include "Spool.h"
#include "SpoolBackFill.h"
#include "SqlQueue.h"
#include "StatementQuarantine.h"
#include "TrendHourKeeper.h"
#include "WriteRefusal.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace orvex {

class TPUF_control;

class WorkPipeline {
public:
    static constexpr int kStatementsPerTick = 12;
    static constexpr int kSelectsPerTick = 12;
    static constexpr int kSelectWaitMs = 3500;
    // A statement that met a lost connection runs again at most this often, then goes to the
    // quarantine.
    static constexpr int kMaxLostConnectionReruns = 2;
    // A statement the server rejects for itself runs as often as a spooled one (a tick apart),
    // then goes to the quarantine and the queue goes on behind it.
    static constexpr int kMaxRejectedRuns = SpoolBackFill::kMaxRejectedRuns;
    // The spool's folder beside the program, and the file in it that keeps the late hours.
    static constexpr const char* kSpoolFolder = "SPOOL";
    static constexpr const char* kLateHoursFile = "late-hours";

    // settings are read at each tick (connection, clean-up, spool cap); the owner keeps them.
    // Errors go to events as system events; what escapes a select goes to escape.
    WorkPipeline(const Clock& clock, std::string databaseName, const ServiceSettings& settings, TEventFIFO& events,
                 std::function<void(const std::string&)> escape);
    // What is still queued goes to the spool, which is written to disk.
    ~WorkPipeline();
    WorkPipeline(const WorkPipeline&) = delete;
    WorkPipeline& operator=(const WorkPipeline&) = delete;

    // Opens the spool, the quarantine file and the late hours list in programFolder (with a
    // trailing "/"); without it pushes wait in memory only.
    void OpenFiles(const std::string& programFolder);

    // --- queues (any thread) ---
    // Queues (or spools) the statement; false when it was neither queued nor spooled.
    bool Push_MySQL_cmd(const std::string& statement);
    // Queues (or spools) every statement in order, or none of them (an editor that must not
    // leave half a change behind).
    bool Push_MySQL_cmds(const std::vector<std::string>& statements);
    bool Push_MySQL_select(SelectItemPtr item);
    // Queues the select and waits for its answer at most kSelectWaitMs.
    bool SelectValue(const std::string& statement, SqlVariant& result);
    // Run on the requester's thread for each queued select (see SelectQueue::SetWake).
    void SetSelectWake(std::function<void()> wake) { selects_.SetWake(std::move(wake)); }
    int CommandQueueCount() const { return commands_.Count(); }
    int64_t RefusedPushCount() const { return commands_.RefusedCount(); }
    int SelectQueueCount() const { return selects_.Count(); }

    // --- main thread ---
    // The oldest statement, or false and an empty text.
    bool Pop_MySQL_cmd(std::string& statement);
    bool Pop_MySQL_select(SelectItemPtr& item);

    // Opens the work connection when it is closed, and leaves a server that is no longer a
    // ready cluster member for the next in the HostName list (an event names both). True when
    // this call opened it.
    bool Connect();
    // One work tick: the queued statements (or, once they are written, a chunk of the spool),
    // then one step of background work (the clean-up, else the hourly ranges).
    void WorkTick();
    // One select tick: answers up to kSelectsPerTick queued selects.
    void SelectTick();
    // One hour tick: the flotation controller's hourly sums, then one late hour rebuilt. Waits
    // while the server refuses writes (a missed hour is built when it takes them again).
    void HourTick(TPUF_control& flotation);
    // One hour whose minute rows came late is built again, once the back-fill has ended.
    void RebuildLateHours(TPUF_control& flotation);
    // After work on the connection outside the ticks: a connection it lost is handled like
    // every other loss (reported once, the queue goes to the spool).
    void CheckWorkConnection();

    // Shutdown: puts what the queue holds into the spool (synced) first, then answers waiting
    // selects and writes the spool (without a spool: the queue) on the open work connection
    // until it is written, the server refuses, the connection is lost or maxMs have passed; a
    // statement the server hangs on is cut at the bound. The number of statements left in the
    // queue (neither written nor spooled).
    int DrainCommandQueue(int64_t maxMs);
    // Shutdown: what the queue still holds goes to the spool, which is written to disk. The
    // number of statements neither written nor spooled.
    int SpoolLeftovers();

    Database& Connection() { return work_; }
    bool Connected() const { return work_.Connected(); }
    // The server the work connection writes to (an entry of the HostName list), or empty.
    const std::string& WorkServer() const { return work_.ServerInUse(); }
    // Any thread.
    bool OpenedOnce() const { return openedOnce_.load(); }

    // Statements executed without error since start (the database heartbeat).
    int32_t ProcessedCommandCount() const { return processed_; }
    Spool& StatementSpool() { return spool_; }
    const Spool& StatementSpool() const { return spool_; }
    // A server that cannot take writes now keeps everything in order in the spool (live pushes
    // behind it) and is asked again after a pause that grows from 1 s to 60 s; one event when
    // the refusal begins, one when it ends.
    const WriteRefusal& Refusal() const { return refusal_; }
    // Statements kept in the quarantine file since start (rejected by the server for themselves).
    int64_t QuarantinedCount() const { return quarantine_.Added(); }
    const std::string& QuarantinePath() const { return quarantine_.Path(); }
    // Pushes refused (neither queued nor spooled) while the server refused writes: without a
    // spool the queue fills up. Any thread.
    int64_t RefusalDroppedCount() const { return refusalDropped_.load(); }
    // Hours whose hoursum rows are still owed a rebuild; the list survives a restart.
    size_t LateHoursPending() const { return lateHours_.Count(); }
    // The hourly ranges of the minute tables (trend_hour).
    const TrendHourKeeper& TrendHours() const { return trendHours_; }

private:
    void SetWorkParams();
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
    void PutError(const std::string& text);

    const Clock& clock_;
    const ServiceSettings& settings_;
    TEventFIFO& events_;
    std::function<void(const std::string&)> escape_;
    Database work_;
    std::string lastServer_; // the server of the last opening: a different one is a move
    std::atomic<bool> openedOnce_{false};
    int32_t processed_ = 0;
    SqlQueue commands_;
    SelectQueue selects_;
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
};

} // namespace orvex
