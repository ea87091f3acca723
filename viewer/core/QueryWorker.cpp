/*
 * Runs queued database jobs one at a time on a single worker thread that owns one connection.
 * Submit appends to queue_ and wakes Run, which pops an entry, bumps jobNumber_ and hands the job
 * to RunJob. RunJob opens the connection when needed, reruns the job after a lost connection, and
 * turns a server or client time-out into a final failure. Cancel empties the queue, raises
 * cancelled_ and starts a short-lived killer thread that sends KILL QUERY on a second connection
 * for the job number seen at that moment. mutex_ guards the queue and the job state, and
 * killMutex_ is always taken before it.
 */
#include "QueryWorker.h"

#include "SqlFields.h"

namespace orvex {

namespace {

constexpr unsigned kStatementTimeoutError = 1969; // ER_STATEMENT_TIMEOUT: max_statement_time ran out

// Failure text for a statement stopped after the given number of seconds; it serves both the
// server's statement limit and the client's read time-out.
std::string TooLongText(long long seconds)
{
    return "запрос выполнялся дольше " + std::to_string(seconds) + " с";
}

} // namespace

QueryWorker::QueryWorker(std::string databaseName, ViewerLogin login, std::chrono::milliseconds retryInterval,
                         std::chrono::seconds statementLimit)
    : databaseName_(std::move(databaseName)),
      login_(std::move(login)),
      retryInterval_(retryInterval),
      statementLimit_(statementLimit),
      db_(databaseName_)
{
    // The login goes onto db_ before the thread starts, since from then on only the worker thread
    // touches db_.
    ApplyLogin(db_, login_);
    thread_ = std::thread([this] { Run(); });
}

QueryWorker::~QueryWorker()
{
    // Cancel comes first: it drops queued jobs with a cancelled outcome and asks the running
    // statement to stop before the join below.
    Cancel();
    {
        std::lock_guard lock(mutex_);
        // stopping_ ends both Run's wait for work and a pending WaitForRetry.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // Killers are joined after the worker because a killer started by the Cancel above may still
    // be sending its KILL.
    for (auto& killer : killers_)
        killer.Thread.join();
}

void QueryWorker::SetStatusListener(StatusListener listener)
{
    std::lock_guard lock(mutex_);
    // Guarded by mutex_ because Report copies it on the worker thread.
    statusListener_ = std::move(listener);
}

void QueryWorker::Submit(Job job, Done done)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(job), std::move(done)});
    }
    wake_.notify_all();
}

bool QueryWorker::Busy() const
{
    std::lock_guard lock(mutex_);
    // running_ is set in the same locked step that pops the queue, so a job just taken is never
    // missed between the two checks.
    return running_ || !queue_.empty();
}

void QueryWorker::Cancel()
{
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        // The queue is swapped out under the lock and its callbacks run after release, so a
        // callback may call Submit or Busy without deadlocking on mutex_.
        dropped.swap(queue_);
        // Finished killer threads are joined and removed here; unfinished ones stay until a later
        // Cancel or the destructor.
        std::erase_if(killers_, [](Killer& killer) {
            if (!killer.Done->load())
                return false;
            killer.Thread.join();
            return true;
        });
        if (running_) {
            cancelled_ = true;
            auto done = std::make_shared<std::atomic<bool>>(false);
            // The killer captures the current jobNumber_, so if that job has ended and the next
            // one has started, KillRunningQuery sees a different number and sends nothing.
            killers_.push_back({std::thread([this, job = jobNumber_, done] {
                                    KillRunningQuery(job);
                                    *done = true;
                                }),
                                done});
        }
    }
    // Wakes WaitForRetry so that a job waiting to reconnect sees cancelled_ at once.
    wake_.notify_all();
    Outcome outcome;
    outcome.Cancelled = true;
    outcome.Status = SqlStatus::Failed;
    outcome.Error = "Отменено";
    for (auto& entry : dropped)
        if (entry.done)
            entry.done(outcome);
}

// Holds killMutex_ until the KILL is sent: the job cannot be marked ended meanwhile, so the
// next job's statement cannot be on the connection when the KILL arrives. A KILL QUERY that
// finds the connection idle does nothing.
void QueryWorker::KillRunningQuery(unsigned long long jobNumber)
{
    std::lock_guard killing(killMutex_);
    unsigned long long id = 0;
    {
        std::lock_guard lock(mutex_);
        // connectionId_ is 0 while no connection is open, so no id from an earlier session is
        // targeted.
        if (!running_ || jobNumber_ != jobNumber || connectionId_ == 0)
            return;
        id = connectionId_;
    }
    Database killer(databaseName_);
    ApplyLogin(killer, login_);
    if (!killer.Open())
        return; // the server is gone: the statement ends with the connection anyway
    killer.Execute("KILL QUERY " + std::to_string(id));
}

void QueryWorker::Report(const std::string& text)
{
    // The listener is copied under the lock and called outside it, so it may call back into the
    // worker.
    StatusListener listener;
    {
        std::lock_guard lock(mutex_);
        listener = statusListener_;
    }
    if (listener)
        listener(text);
}

bool QueryWorker::OpenConnection(std::string& error)
{
    if (!db_.Open()) {
        error = db_.LastError();
        return false;
    }
    SqlResult result;
    long long id = 0;
    // The session limit lets the server stop long statements itself, and the connection id is what
    // KillRunningQuery needs. If either step fails, the connection is closed so the next attempt
    // opens it from scratch.
    if (db_.Execute("SET SESSION max_statement_time = " + std::to_string(statementLimit_.count())) != SqlStatus::Ok ||
        db_.Select("SELECT CONNECTION_ID()", result) != SqlStatus::Ok || result.Rows.empty() ||
        result.Rows[0].empty() || !FieldToWhole(result.Rows[0][0], id)) {
        error = db_.LastError();
        db_.Close();
        return false;
    }
    // Published under mutex_ because killer threads read it.
    std::lock_guard lock(mutex_);
    connectionId_ = static_cast<unsigned long long>(id);
    return true;
}

bool QueryWorker::WaitForRetry()
{
    std::unique_lock lock(mutex_);
    // The predicate ends the wait early on stop or cancel; only a full interval with neither gives
    // true.
    wake_.wait_for(lock, retryInterval_, [this] { return stopping_ || cancelled_.load(); });
    return !stopping_ && !cancelled_;
}

QueryWorker::Outcome QueryWorker::RunJob(const Job& job)
{
    Outcome outcome;
    // Milliseconds are rounded up to whole seconds for the message: 10000 ms gives 10, and 1500 ms
    // gives (1500 + 999) / 1000 = 2.
    const auto retrySeconds = std::to_string((retryInterval_.count() + 999) / 1000);
    for (;;) {
        // Checked on every pass, so a Cancel during a reconnect wait or before a rerun ends the
        // job.
        if (cancelled_)
            return {SqlStatus::Failed, "Отменено", true};
        if (!db_.Connected()) {
            std::string error;
            if (!OpenConnection(error)) {
                // connectionReported_ is touched only on the worker thread; it makes the next
                // successful open report the return once.
                connectionReported_ = true;
                Report("Нет связи с базой данных (" + login_.HostName + "): " + error + ". Повтор через " +
                       retrySeconds + " с");
                if (!WaitForRetry())
                    return {SqlStatus::ConnectionLost, error, true};
                continue;
            }
            if (connectionReported_) {
                connectionReported_ = false;
                Report("Связь с базой данных восстановлена");
            }
        }
        // Cleared so that a rerun after a lost connection does not keep the previous run's text.
        outcome.Error.clear();
        const auto started = std::chrono::steady_clock::now();
        outcome.Status = job(db_, cancelled_, outcome.Error);
        const auto took = std::chrono::steady_clock::now() - started;
        // The server stopped the statement at max_statement_time, so the job returns at once and
        // is never rerun. When cancelled_ is set, this case falls through and ends as a cancelled
        // outcome.
        if (outcome.Status == SqlStatus::Failed && db_.LastErrorCode() == kStatementTimeoutError && !cancelled_) {
            outcome.Error = TooLongText(statementLimit_.count());
            return outcome;
        }
        if (outcome.Status == SqlStatus::ConnectionLost) {
            {
                std::lock_guard lock(mutex_);
                connectionId_ = 0; // a KILL must never reach whoever gets this number next
            }
            db_.Close();
            // A loss that took at least the client's read time-out counts as that time-out: the
            // job fails with Cancelled false and is not rerun.
            if (took >= std::chrono::seconds(Database::kReadWriteTimeoutSeconds) && !cancelled_) {
                // The client's read time-out, not a lost server: the statement may still run there.
                return {SqlStatus::Failed, TooLongText(Database::kReadWriteTimeoutSeconds), false};
            }
        }
        // Any other loss without a cancel reruns the whole job on a new connection in the next
        // pass.
        if (outcome.Status == SqlStatus::ConnectionLost && !cancelled_) {
            connectionReported_ = true;
            Report("Связь с базой данных потеряна: " + outcome.Error + ". Соединяюсь снова");
            continue;
        }
        // Cancelled marks the jobs that Cancel hit while running, whatever status the stopped
        // statement returned.
        outcome.Cancelled = cancelled_;
        return outcome;
    }
}

void QueryWorker::Run()
{
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(mutex_);
            // stopping_ is checked before the queue, so once the destructor stops the worker, no
            // further queued job starts.
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            entry = std::move(queue_.front());
            queue_.pop_front();
            // running_, the new jobNumber_ and a cleared cancelled_ change together under mutex_,
            // so a Cancel from now on targets this job and an earlier one does not carry over into
            // it.
            running_ = true;
            ++jobNumber_;
            cancelled_ = false;
        }
        const Outcome outcome = RunJob(entry.job);
        {
            std::lock_guard killing(killMutex_); // a KILL for this job is sent before it counts as ended
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        // done runs without locks held, so it may Submit the next job.
        if (entry.done)
            entry.done(outcome);
    }
}

} // namespace orvex
