// A server that goes away and comes back while statements flow: the core reconnects by itself
// and every statement that the queue accepted reaches the database. Runs its own MariaDB so
// the other test programs keep theirs.

#include "CoreFixture.h"

#include "PrivateServer.h"
#include "StatementQuarantine.h"
#include "TestEnvironment.h"
#include "Utils.h"
#include "WaitFor.h"

#include <set>
#include <thread>

namespace orvex::test {
namespace {

// One server for this program, started on first use.
PrivateServer& Server()
{
    static PrivateServer server;
    return server;
}

TEST(Reconnect, ServerRestartLosesNoAcceptedStatement)
{
    ORVEX_REQUIRE_TEST_SERVER();
    PrivateServer& server = Server();
    ASSERT_TRUE(server.Start());
    TestDatabase db("db_reconnect", server.Host());
    ORVEX_REQUIRE_DATABASE(db);

    FakeClock clock;
    TEventFIFO events(kEventFIFOCapacity, clock);
    RecordingNotifier notifier;
    const std::string folder = MakeTempFolder();
    ServiceCore core(clock, db.Name(), folder, events);
    core.MutableSettings().HostName = server.Host();
    core.MutableSettings().AutoCleanFlag = false;
    core.SetUnit(UNIT_PUF, std::make_unique<MinimalFlotation>());
    core.TimerMySQLConnectTimer();
    ASSERT_TRUE(core.WorkConnected());

    std::atomic<bool> producing{true};
    std::vector<int> accepted;
    int refused = 0;
    std::thread producer([&] {
        for (int n = 1; producing; ++n) {
            const std::string sql =
                "insert into control_vector (RecMoment, ZRRS1) values (Now(), " + std::to_string(n) + ")";
            if (core.Push_MySQL_cmd(sql))
                accepted.push_back(n);
            else
                ++refused;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The main thread's timers: the connect timer here ticks far more often than every 10 s.
    auto tick = [&] {
        core.TimerMySQLConnectTimer();
        core.TimerMySQL_workTimer();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    auto tickUntil = [&](auto done) {
        return WaitFor(
            [&] {
                tick();
                return done();
            },
            std::chrono::seconds(90), std::chrono::milliseconds(0));
    };

    EXPECT_TRUE(tickUntil([&] { return core.Work().ProcessedCommandCount() >= 100; }))
        << "statements flow before the outage";
    ASSERT_TRUE(server.Stop());
    // The outage outlasts what the queue could hold: the spool takes the rest.
    EXPECT_TRUE(tickUntil(
        [&] { return core.Work().StatementSpool().Depth() > 2 * SqlQueue::kLimit && !core.WorkConnected(); }));
    EXPECT_TRUE(core.DatabaseOpenedOnce()); // the controllers keep counting through the outage
    EXPECT_EQ(core.Work().CommandQueueCount(), 0);
    ASSERT_TRUE(server.Start());
    const int processedBefore = core.Work().ProcessedCommandCount();
    EXPECT_TRUE(tickUntil([&] { return core.Work().ProcessedCommandCount() >= processedBefore + 300; }))
        << "statements flow again after the restart";
    EXPECT_TRUE(core.WorkConnected());
    producing = false;
    producer.join();
    EXPECT_TRUE(tickUntil([&] {
        return core.Work().CommandQueueCount() == 0 && !core.Work().StatementSpool().Active();
    })) << "the queue and the spool drain";

    EXPECT_EQ(refused, 0);
    ASSERT_TRUE(db.Reopen()) << db.Error();
    std::set<int> stored;
    for (const auto& row : db.Rows("select ZRRS1 from control_vector"))
        stored.insert(std::stoi(row));
    EXPECT_EQ(db.Count("control_vector"), static_cast<long long>(accepted.size()));
    EXPECT_EQ(stored, std::set<int>(accepted.begin(), accepted.end()));
    EXPECT_EQ(core.Work().ProcessedCommandCount(), static_cast<int>(accepted.size()));

    bool lossReported = false;
    TEventFIFO_Rec event;
    while (events.Get(event)) {
        EXPECT_EQ(event.text.find("*** SQL error"), std::string::npos) << event.text;
        lossReported = lossReported || event.text.rfind("*** SQL connection lost: ", 0) == 0;
    }
    EXPECT_TRUE(lossReported);
    std::filesystem::remove_all(folder);
}

// A statement that keeps meeting a lost connection goes to the quarantine (reported once),
// so one statement can never hold the queue for good, and is never dropped silently.
TEST(Reconnect, StatementThatKeepsLosingTheConnectionGoesToTheQuarantine)
{
    ORVEX_REQUIRE_TEST_SERVER();
    TestDatabase db("db_poison");
    ORVEX_REQUIRE_DATABASE(db);
    FakeClock clock;
    TEventFIFO events(kEventFIFOCapacity, clock);
    RecordingNotifier notifier;
    const std::string folder = MakeTempFolder();
    ServiceCore core(clock, db.Name(), folder, events);
    core.MutableSettings().HostName = TestDatabase::Host();
    core.MutableSettings().Login = TestDatabase::User();
    core.MutableSettings().Password = TestDatabase::Password();
    core.SetUnit(UNIT_PUF, std::make_unique<MinimalFlotation>());

    // The statement kills its own connection; the statement behind it must still run.
    const std::string poison = "kill connection connection_id()";
    ASSERT_TRUE(core.Push_MySQL_cmd(poison));
    ASSERT_TRUE(core.Push_MySQL_cmd("insert into control_vector (RecMoment) values (Now())"));
    int lost = 0;
    // Pushed before the first connect, both are in the spool; the back-fill runs the poison
    // twice, then keeps it in the quarantine without a third run.
    for (int round = 0; round < 6 && (core.Work().CommandQueueCount() > 0 || core.Work().StatementSpool().Active());
         ++round) {
        core.TimerMySQLConnectTimer();
        ASSERT_TRUE(core.WorkConnected());
        core.TimerMySQL_workTimer();
        lost += core.WorkConnected() ? 0 : 1;
    }
    EXPECT_EQ(lost, SpoolBackFill::kMaxLostRuns);
    EXPECT_EQ(core.Work().CommandQueueCount(), 0);
    EXPECT_EQ(db.Count("control_vector"), 1);
    std::vector<std::string> errors;
    TEventFIFO_Rec event;
    while (events.Get(event))
        if (event.text.rfind("*** SQL error: ", 0) == 0)
            errors.push_back(event.text);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind("*** SQL error: 'kill connection connection_id()' (", 0), 0u) << errors[0];
    std::vector<QuarantineEntry> kept;
    std::string error;
    ASSERT_TRUE(StatementQuarantine::Read(core.Work().QuarantinePath(), kept, error)) << error;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Statement, poison);
    EXPECT_TRUE(Database::IsConnectionLoss(kept[0].Code)) << kept[0].Code << " " << kept[0].Error;
    EXPECT_EQ(core.Work().QuarantinedCount(), 1);
    std::filesystem::remove_all(folder);
}

// A server configured without backslash escapes must not reach our sessions: every quoted
// text relies on them.
TEST(Reconnect, SessionKeepsBackslashEscapesWhateverTheServerSays)
{
    ORVEX_REQUIRE_TEST_SERVER();
    PrivateServer& server = Server();
    ASSERT_TRUE(server.Start());
    TestDatabase db("db_escapes", server.Host());
    ORVEX_REQUIRE_DATABASE(db);
    db.Exec("set global sql_mode = concat(@@global.sql_mode, ',NO_BACKSLASH_ESCAPES')");
    Database work(db.Name());
    SetConnectionParam(work.Params, "HostName", server.Host());
    ASSERT_TRUE(work.Open()) << work.LastError();
    const std::string text = "a'b\\c\"d";
    EXPECT_EQ(work.Execute("insert into setup values ('K', " + SqlQuote(text) + ")"), SqlStatus::Ok)
        << work.LastError();
    db.Exec("set global sql_mode = replace(@@global.sql_mode, 'NO_BACKSLASH_ESCAPES', '')");
    EXPECT_EQ(db.Scalar("select ConstVal from setup where ConstName = 'K'"), std::optional<std::string>(text));
}

} // namespace
} // namespace orvex::test
