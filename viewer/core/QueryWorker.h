#pragma once
// A thread with its own read-only connection that runs the viewer's queries one after the
// other, so the window never waits for the database.
// Cancel: the running statement is stopped with KILL QUERY, sent on a second, short-lived
// connection of the same account (any account may stop its own statements), and jobs still
// queued are dropped. A lost connection is reported through the status listener and opened
// again every retry interval until the job has run or is cancelled.
// A statement may run at most the statement limit: the server stops it (max_statement_time)
// and the job fails with "запрос выполнялся дольше N с". Such a job is never run again by
// itself, nor one whose connection was cut by the client's read time-out: the server may still
// be busy with it, and another run would only add a second scan.
// Threads: Submit, Cancel and Busy from any thread; Done and the status listener are called on
// the worker thread (Done of a queued job that Cancel drops: on Cancel's caller).

#include "Database.h"
#include "ViewerLogin.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvex {

class QueryWorker {
public:
    static constexpr std::chrono::milliseconds kDefaultRetryInterval{10000};
    // Below the client's read time-out, so the server ends a long statement before the client
    // gives up on the connection.
    static constexpr std::chrono::seconds kDefaultStatementLimit{25};

    // Runs on the worker thread with its connection; sets error when it fails. cancelled turns
    // true when the job should stop early.
    using Job = std::function<SqlStatus(Database& db, const std::atomic<bool>& cancelled, std::string& error)>;
    struct Outcome {
        SqlStatus Status = SqlStatus::Ok;
        std::string Error;
        bool Cancelled = false;
    };
    using Done = std::function<void(const Outcome& outcome)>;
    using StatusListener = std::function<void(const std::string& text)>;

    QueryWorker(std::string databaseName, ViewerLogin login,
                std::chrono::milliseconds retryInterval = kDefaultRetryInterval,
                std::chrono::seconds statementLimit = kDefaultStatementLimit);
    // Cancels what runs and waits for the thread.
    ~QueryWorker();
    QueryWorker(const QueryWorker&) = delete;
    QueryWorker& operator=(const QueryWorker&) = delete;

    // Set before the first Submit. Texts: the lost connection with its retry, its return.
    void SetStatusListener(StatusListener listener);
    void Submit(Job job, Done done);
    void Cancel();
    // A job is queued or running.
    bool Busy() const;

private:
    struct Entry {
        Job job;
        Done done;
    };

    void Run();
    Outcome RunJob(const Job& job);
    bool OpenConnection(std::string& error);
    void Report(const std::string& text);
    // Sends KILL QUERY for the statement of the given job, if it is still running.
    void KillRunningQuery(unsigned long long jobNumber);
    // Waits the retry interval or until cancelled or stopped; false when cancelled or stopped.
    bool WaitForRetry();

    const std::string databaseName_;
    const ViewerLogin login_;
    const std::chrono::milliseconds retryInterval_;
    const std::chrono::seconds statementLimit_;
    StatusListener statusListener_;
    Database db_; // worker thread only

    std::mutex killMutex_; // taken before mutex_ where both are needed
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> queue_;
    bool stopping_ = false;
    bool running_ = false;
    unsigned long long jobNumber_ = 0; // of the running job
    unsigned long long connectionId_ = 0;
    std::atomic<bool> cancelled_{false};
    bool connectionReported_ = false; // a loss was reported and its return is still due
    struct Killer {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::vector<Killer> killers_; // joined once done, at the next Cancel or at the end
    std::thread thread_;
};

} // namespace orvex
