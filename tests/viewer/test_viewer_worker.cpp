// The viewer's query thread against the private MariaDB: jobs run off the caller's thread in
// order, a long statement is stopped by Cancel through KILL QUERY (with an account that may
// only SELECT), and a lost or missing server is reported and retried.

#include "DatabaseSuite.h"
#include "QueryWorker.h"
#include "SqlFields.h"
#include "ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace orvex {
namespace {

using namespace std::chrono_literals;
using test::Between;
using test::DatabaseSuite;

constexpr auto kDeadline = 60s; // a loaded machine; nothing here should come near it

// Collects the worker's status texts.
struct StatusLog {
    // Add and Contains both take this mutex, so texts can be added on one thread while another
    // thread searches them.
    std::mutex mutex;
    std::vector<std::string> texts;
    void Add(const std::string& text)
    {
        std::lock_guard lock(mutex);
        texts.push_back(text);
    }
    // True when any collected text holds part as a substring. An empty log gives false.
    bool Contains(const std::string& part)
    {
        std::lock_guard lock(mutex);
        for (const auto& t : texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// Submits job and gives the future of its outcome.
std::future<QueryWorker::Outcome> SubmitJob(QueryWorker& worker, QueryWorker::Job job)
{
    // The promise is held through a shared_ptr because std::promise is move-only and the callback
    // must be copyable. The copy inside the callback keeps the promise alive after SubmitJob
    // returns.
    auto promise = std::make_shared<std::promise<QueryWorker::Outcome>>();
    auto future = promise->get_future();
    worker.Submit(std::move(job), [promise](const QueryWorker::Outcome& outcome) { promise->set_value(outcome); });
    return future;
}

// Checks the condition before each 10 ms sleep, so it is checked at least once. Returns false once
// kDeadline has passed while the condition is still false.
bool WaitUntil(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class ViewerWorker : public DatabaseSuite<ViewerWorker, Between::Clear> {
public:
    static constexpr const char* kDatabasePrefix = "viewer_w";
};

TEST_F(ViewerWorker, RunsJobsInOrderOffTheCallersThread)
{
    QueryWorker worker(db_->Name(), test::TestLogin());
    const auto caller = std::this_thread::get_id();
    std::vector<int> order;
    std::mutex orderMutex;
    std::vector<std::future<QueryWorker::Outcome>> outcomes;
    // Three jobs, each selecting its own index. order records the order in which they actually
    // ran, under orderMutex, so it can be compared with the order of submission.
    for (int i = 0; i < 3; ++i)
        outcomes.push_back(SubmitJob(worker, [&, i](Database& db, const std::atomic<bool>&, std::string& error) {
            EXPECT_NE(std::this_thread::get_id(), caller);
            SqlResult result;
            const SqlStatus status = db.Select("SELECT " + std::to_string(i), result);
            error = db.LastError();
            std::lock_guard lock(orderMutex);
            order.push_back(i);
            return status;
        }));
    // The futures are waited on in the order they were submitted, each for up to kDeadline. A
    // future not ready in time ends the test through ASSERT.
    for (auto& outcome : outcomes) {
        ASSERT_EQ(outcome.wait_for(kDeadline), std::future_status::ready);
        const auto o = outcome.get();
        EXPECT_EQ(o.Status, SqlStatus::Ok) << o.Error;
        EXPECT_FALSE(o.Cancelled);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Busy is polled rather than read once, so the test does not depend on exactly when Busy drops
    // after the last outcome is delivered.
    EXPECT_TRUE(WaitUntil([&] { return !worker.Busy(); }));
}

TEST_F(ViewerWorker, CancelStopsALongStatementOfASelectOnlyAccount)
{
    // The account the demo gives the viewer: SELECT on the database and nothing else.
    const std::string user = "viewer_ro_" + std::to_string(::getpid());
    // The account name carries the process id, so test runs in separate processes do not share or
    // drop each other's account.
    db_->Exec("CREATE USER IF NOT EXISTS '" + user + "'@'%' IDENTIFIED BY 'Pw-for-test-1'");
    db_->Exec("GRANT SELECT ON `" + db_->Name() + "`.* TO '" + user + "'@'%'");
    // The destructor drops the account, so it is removed even when an ASSERT below returns early.
    struct DropUser {
        test::TestDatabase& db;
        std::string user;
        ~DropUser() { db.Exec("DROP USER IF EXISTS '" + user + "'@'%'"); }
    } dropUser{*db_, user};
    ViewerLogin login = test::TestLogin();
    login.Login = user;
    login.Password = "Pw-for-test-1";

    QueryWorker worker(db_->Name(), login);
    // Set only after the DELETE check, so the waiting thread knows the job has reached its long
    // statement.
    std::atomic<bool> started{false};
    auto outcome = SubmitJob(worker, [&](Database& db, const std::atomic<bool>&, std::string& error) {
        // The account may not write: the viewer cannot change the records.
        EXPECT_EQ(db.Execute("DELETE FROM paf_data"), SqlStatus::Failed);
        started = true;
        SqlResult result;
        // Six hundred seconds is far beyond kDeadline, so the outcome can be ready in time only if
        // Cancel stops the statement.
        const SqlStatus status = db.Select("SELECT SLEEP(600)", result);
        error = db.LastError();
        // SLEEP answers 1 when it was interrupted.
        if (status == SqlStatus::Ok && !result.Rows.empty() && result.Rows[0][0] == SqlVariant("1"))
            return SqlStatus::Failed;
        return status;
    });
    // This second job is queued behind the long one. Its outcome must come back with Cancelled
    // set, so Cancel drops waiting jobs as well.
    auto queued = SubmitJob(worker, [](Database&, const std::atomic<bool>&, std::string&) { return SqlStatus::Ok; });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    // The statement must be on the server before the KILL can find it.
    ASSERT_TRUE(WaitUntil([&] {
        // The INFO column must match the statement text exactly. COUNT(*) comes back as the text
        // "1" once the statement is running on the server.
        return db_->Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT SLEEP(600)'") ==
               std::optional<std::string>("1");
    }));
    worker.Cancel();
    ASSERT_EQ(outcome.wait_for(kDeadline), std::future_status::ready) << "the statement was not stopped";
    const auto o = outcome.get();
    EXPECT_TRUE(o.Cancelled);
    EXPECT_NE(o.Status, SqlStatus::Ok);
    ASSERT_EQ(queued.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(queued.get().Cancelled);

    // The connection is still good for the next job.
    auto next = SubmitJob(worker, [](Database& db, const std::atomic<bool>&, std::string& error) {
        SqlResult result;
        const SqlStatus status = db.Select("SELECT COUNT(*) FROM paf_data", result);
        error = db.LastError();
        return status;
    });
    ASSERT_EQ(next.wait_for(kDeadline), std::future_status::ready);
    const auto n = next.get();
    EXPECT_EQ(n.Status, SqlStatus::Ok) << n.Error;
    EXPECT_FALSE(n.Cancelled);
}

TEST_F(ViewerWorker, ALostConnectionIsReportedAndTheJobRunsAgain)
{
    QueryWorker worker(db_->Name(), test::TestLogin(), 50ms);
    StatusLog log;
    worker.SetStatusListener([&](const std::string& text) { log.Add(text); });
    // A plain int is enough here: only the job touches it, and the read below happens after
    // outcome.get(), which synchronizes with set_value.
    int calls = 0;
    auto outcome = SubmitJob(worker, [&](Database& db, const std::atomic<bool>&, std::string& error) {
        ++calls;
        SqlResult result;
        if (calls == 1) {
            // The server drops this connection, as on a restart.
            SqlResult id;
            EXPECT_EQ(db.Select("SELECT CONNECTION_ID()", id), SqlStatus::Ok);
            // The KILL is sent through the suite's own connection, db_, not through the worker's
            // connection, which is the one being dropped.
            db_->Exec("KILL CONNECTION " + *id.Rows[0][0]);
        }
        const SqlStatus status = db.Select("SELECT 7", result);
        error = db.LastError();
        return status;
    });
    ASSERT_EQ(outcome.wait_for(kDeadline), std::future_status::ready);
    const auto o = outcome.get();
    EXPECT_EQ(o.Status, SqlStatus::Ok) << o.Error;
    // Exactly two calls: the first run lost its connection and the second run succeeded.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(log.Contains("Связь с базой данных потеряна"));
}

TEST_F(ViewerWorker, AStatementPastItsLimitIsStoppedOnTheServerAndNotRunAgain)
{
    // With 1s as the fourth argument, a SLEEP(5) is expected to fail with the text "дольше 1 с"
    // shown below.
    QueryWorker worker(db_->Name(), test::TestLogin(), 50ms, 1s);
    StatusLog log;
    worker.SetStatusListener([&](const std::string& text) { log.Add(text); });
    // Atomic because the job increments it on the worker's thread.
    std::atomic<int> calls{0};
    auto outcome = SubmitJob(worker, [&](Database& db, const std::atomic<bool>&, std::string& error) {
        ++calls;
        SqlResult result;
        const SqlStatus status = db.Select("SELECT SLEEP(5)", result);
        error = db.LastError();
        return status;
    });
    ASSERT_EQ(outcome.wait_for(kDeadline), std::future_status::ready);
    const auto o = outcome.get();
    EXPECT_EQ(o.Status, SqlStatus::Failed);
    EXPECT_EQ(o.Error, "запрос выполнялся дольше 1 с");
    EXPECT_FALSE(o.Cancelled);
    // A single call shows a statement over its limit is not treated like a lost connection and is
    // not run again.
    EXPECT_EQ(calls, 1) << "a slow statement was run again";
    EXPECT_FALSE(log.Contains("потеряна")) << "a slow statement was taken for a lost server";
    // Nothing of it is left running on the server.
    EXPECT_EQ(db_->Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT SLEEP(5)'"), "0");
    // The connection stays usable for the next job.
    auto next = SubmitJob(worker, [](Database& db, const std::atomic<bool>&, std::string& error) {
        SqlResult result;
        const SqlStatus status = db.Select("SELECT 1", result);
        error = db.LastError();
        return status;
    });
    ASSERT_EQ(next.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(next.get().Status, SqlStatus::Ok);
}

TEST_F(ViewerWorker, AMissingServerIsRetriedUntilCancelled)
{
    ViewerLogin login = test::TestLogin();
    // Port 1 on the loopback address, so every attempt to connect fails at once.
    login.HostName = "127.0.0.1:1"; // nothing listens there
    QueryWorker worker(db_->Name(), login, 50ms);
    StatusLog log;
    std::atomic<int> reports{0};
    worker.SetStatusListener([&](const std::string& text) {
        log.Add(text);
        ++reports;
    });
    // The job body must never run, because no connection is ever made. Only Cancel finishes this
    // outcome.
    auto outcome = SubmitJob(worker, [](Database&, const std::atomic<bool>&, std::string&) {
        ADD_FAILURE() << "a job ran without a connection";
        return SqlStatus::Ok;
    });
    // Reported, and tried again.
    ASSERT_TRUE(WaitUntil([&] { return reports >= 2; }));
    EXPECT_TRUE(log.Contains("Нет связи с базой данных (127.0.0.1:1)"));
    EXPECT_TRUE(log.Contains("Повтор через 1 с"));
    worker.Cancel();
    ASSERT_EQ(outcome.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(outcome.get().Cancelled);
}

} // namespace
} // namespace orvex
