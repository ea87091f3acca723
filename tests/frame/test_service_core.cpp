// The service core against the private MariaDB: the command queue, the select queue, the first
// connection, the journal, the event drain and the test connection; the server's three kinds of
// answers on the live path (a refusal keeps everything in order, a rejected statement goes to
// the quarantine, a minute row's duplicate is told), and nothing waiting in memory for the
// connect timer.

#include "CoreFixture.h"

#include "DateTime.h"
#include "StatementQuarantine.h"
#include "StatusDisplay.h"
#include "Utils.h"
#include "TempFolder.h"

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <sstream>
#include <thread>

namespace orvex::test {
namespace {

// A one-row insert whose ZRRS1 is n. Reading ZRRS1 back ordered by Id shows the order in which the
// statements ran.
std::string Insert(int n)
{
    return "insert into control_vector (RecMoment, ZRRS1) values (Now(), " + std::to_string(n) + ")";
}

// Keeps only the text of each event, so lists of events can be compared as plain strings.
std::vector<std::string> Texts(const std::vector<TEventFIFO_Rec>& events)
{
    std::vector<std::string> out;
    for (const auto& event : events)
        out.push_back(event.text);
    return out;
}

using CommandQueue = CoreFixture;

// With 30 statements, the first tick runs 12, the second 12 more (24), and the third the last 6.
// The rows read back by Id are 1..30 in push order.
TEST_F(CommandQueue, RunsTwelvePerTickInPushOrder)
{
    Connect();
    for (int i = 1; i <= 30; ++i)
        ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(i)));
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(db_->Count("control_vector"), 12);
    EXPECT_EQ(core_->Work().ProcessedCommandCount(), 12);
    core_->TimerMySQL_workTimer();
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(core_->Work().CommandQueueCount(), 0);
    EXPECT_EQ(core_->Work().ProcessedCommandCount(), 30);
    const auto rows = db_->Rows("select ZRRS1 from control_vector order by Id");
    ASSERT_EQ(rows.size(), 30u);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(rows[static_cast<size_t>(i)], std::to_string(i + 1));
}

// Without a spool (the setting at 0, or a disk that refuses) the queue alone holds what waits.
TEST_F(CommandQueue, HoldsOneHundredAndOneWhileDownAndDrainsInNineTicks)
{
    // Closing the spool and making the server unreachable leaves the queue as the only store. The
    // queue takes 101 statements; the 102nd is refused and counted. After the reconnect, 8 ticks ×
    // 12 = 96 statements run, which leaves 5, and the ninth tick empties the queue.
    core_->Work().StatementSpool().Close();
    Unreachable();
    core_->TimerMySQLConnectTimer();
    ASSERT_FALSE(core_->WorkConnected());
    EXPECT_FALSE(core_->DatabaseOpenedOnce());
    for (int i = 1; i <= 101; ++i)
        ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(i))) << i;
    EXPECT_FALSE(core_->Push_MySQL_cmd(Insert(102)));
    EXPECT_EQ(core_->Work().RefusedPushCount(), 1);
    core_->TimerMySQL_workTimer(); // not connected: nothing runs
    EXPECT_EQ(core_->Work().CommandQueueCount(), 101);
    EXPECT_TRUE(notifier_.Messages().empty());
    EXPECT_TRUE(TakeEvents().empty()); // the failed opening is silent

    Reachable();
    Connect();
    EXPECT_TRUE(core_->DatabaseOpenedOnce());
    for (int tick = 1; tick <= 8; ++tick)
        core_->TimerMySQL_workTimer();
    EXPECT_EQ(core_->Work().CommandQueueCount(), 5);
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(core_->Work().CommandQueueCount(), 0);
    EXPECT_EQ(db_->Count("control_vector"), 101);
    EXPECT_EQ(*db_->Scalar("select max(ZRRS1) from control_vector"), "101");
}

// The queue holds I1, I2, a blank text, I3, an empty text and I4. The first tick runs I1 and I2
// and stops at the blank, which leaves three entries, so the blank itself is taken off the queue.
// The second tick runs I3 and stops at the empty text. The third tick runs I4. Blanks are not
// counted as processed, and they give no events.
TEST_F(CommandQueue, BlankTextEndsTheBatch)
{
    Connect();
    for (const std::string& text : {Insert(1), Insert(2), std::string(" \t\r\n "), Insert(3), std::string(), Insert(4)})
        ASSERT_TRUE(core_->Push_MySQL_cmd(text));
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(db_->Count("control_vector"), 2);
    EXPECT_EQ(core_->Work().CommandQueueCount(), 3);
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(db_->Count("control_vector"), 3);
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(db_->Count("control_vector"), 4);
    EXPECT_EQ(core_->Work().ProcessedCommandCount(), 4);
    EXPECT_TRUE(TakeEvents().empty());
}

// A statement the server rejects for itself is tried three times, a tick apart, then kept in the
// quarantine with its error, reported once; the queue goes on behind it.
TEST_F(CommandQueue, RejectedStatementIsTriedThreeTimesThenQuarantinedAndTheQueueGoesOn)
{
    Connect();
    // The statement holds quotes, a backslash and a table that does not exist. The quarantine must
    // keep it unchanged, and the event must quote it.
    const std::string bad = "insert into no_such_table values ('it''s', \"q\", 1\\2)";
    ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(1)));
    ASSERT_TRUE(core_->Push_MySQL_cmd(bad));
    ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(2)));
    // Each failed try ends the tick's batch. After tick 1 (Insert(1) ran, try 1) and tick 2 (try
    // 2), the queue still holds the bad statement and Insert(2). Tick 3 is the third try: the
    // statement is quarantined and Insert(2) runs.
    core_->TimerMySQL_workTimer();
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(db_->Count("control_vector"), 1);
    EXPECT_EQ(core_->Work().CommandQueueCount(), 2);
    EXPECT_TRUE(TakeEvents().empty());
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(db_->Count("control_vector"), 2);
    EXPECT_EQ(core_->Work().ProcessedCommandCount(), 2);
    EXPECT_EQ(core_->Work().CommandQueueCount(), 0);
    EXPECT_TRUE(core_->WorkConnected()); // a failing statement never closes the connection

    std::vector<QuarantineEntry> kept;
    std::string error;
    ASSERT_TRUE(StatementQuarantine::Read(core_->Work().QuarantinePath(), kept, error)) << error;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Statement, bad);
    EXPECT_EQ(kept[0].Code, 1064u); // the syntax error
    // The moment comes from the fixture's clock and not from the wall clock, so it can be compared
    // exactly.
    EXPECT_EQ(kept[0].Moment, FormatDateTime("yyyy-mm-dd hh:nn:ss", clock_.Now()));
    const auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(Texts(events));
    EXPECT_EQ(events[0].text.rfind("*** SQL error: " + SqlQuote(bad) + " (1064: ", 0), 0u) << events[0].text;
    // The single event and the quarantine share one text, produced by KeptText.
    EXPECT_EQ(events[0].text, StatementQuarantine::KeptText(kept[0]));
    EXPECT_EQ(events[0].kind, EK_SYSTEM);
    EXPECT_EQ(core_->Work().QuarantinedCount(), 1);
    core_->TimerMySQL_workTimer();
    EXPECT_TRUE(TakeEvents().empty()); // kept, not run again
}

// A server that refuses writes on the live path: the statement and the queue go to the spool in
// order, live pushes behind them; asked again after a pause that grows; all written once it
// takes writes, with one event at each end.
TEST_F(CommandQueue, ARefusingServerKeepsLiveStatementsInOrderAndTheyAreWrittenAfter)
{
    // The account can connect but may not write. On the first tick the five queued statements go
    // to the spool, and every later push goes straight to the spool, behind them.
    WriteDeniedAccount account(*db_);
    LogInAs(account);
    Connect();
    TakeEvents();
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(i)));
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(core_->Work().CommandQueueCount(), 0);
    EXPECT_TRUE(core_->Work().StatementSpool().Active());
    EXPECT_EQ(core_->Work().StatementSpool().Depth(), 5);
    for (int i = 6; i <= 8; ++i)
        ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(i)));
    EXPECT_EQ(core_->Work().CommandQueueCount(), 0);
    EXPECT_EQ(core_->Work().StatementSpool().Depth(), 8);
    // The 40 ticks, 100 ms apart, cover 4 s of the fixture's clock. Only two retries fall due in
    // that time, because the pause between retries grows.
    for (int tick = 0; tick < 40; ++tick) {
        clock_.AdvanceMs(100);
        core_->TimerMySQL_workTimer();
    }
    EXPECT_EQ(core_->Work().Refusal().Retries(), 2); // after 1 s and 3 s
    EXPECT_EQ(db_->Count("control_vector"), 0);
    EXPECT_EQ(core_->Work().StatementSpool().Depth(), 8);
    const auto refused = Texts(TakeEvents());
    ASSERT_EQ(refused.size(), 2u) << ::testing::PrintToString(refused);
    EXPECT_EQ(refused[0].rfind("*** Сервер базы данных не принимает запись (1142: ", 0), 0u) << refused[0];
    EXPECT_EQ(refused[1], "--> База данных не принимает команды: запись в буфер SPOOL <---");
    // The metrics report that a refusal is active, give its error code 1142, and show that nothing
    // has been dropped yet.
    const std::string metrics = RefusalMetrics(core_->Work().Refusal(), core_->Work().QuarantinedCount(),
                                               core_->Work().RefusalDroppedCount(), clock_.Now());
    for (const char* line : {"orvex_service_database_refusing 1\n", "orvex_service_database_refusal_error 1142\n",
                             "orvex_service_refusal_dropped_total 0\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;

    account.AllowWrites({"control_vector"});
    // Moving the clock on by the longest pause makes the next retry due, whatever the pause has
    // grown to. At most 10 ticks then drain the spool.
    clock_.AdvanceMs(WriteRefusal::kMaxPauseMs);
    for (int tick = 0; tick < 10 && core_->Work().StatementSpool().Active(); ++tick)
        core_->TimerMySQL_workTimer();
    EXPECT_FALSE(core_->Work().StatementSpool().Active());
    const auto rows = db_->Rows("select ZRRS1 from control_vector order by Id");
    ASSERT_EQ(rows.size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(rows[static_cast<size_t>(i)], std::to_string(i + 1));
    const auto ended = Texts(TakeEvents());
    // Exactly one recovery event is written, and it reports 3 retries.
    EXPECT_EQ(std::count_if(ended.begin(), ended.end(),
                            [](const std::string& text) {
                                return text.rfind("--> Сервер базы данных снова принимает запись: повторов 3, ", 0) ==
                                       0;
                            }),
              1)
        << ::testing::PrintToString(ended);
    EXPECT_FALSE(core_->Work().Refusal().Active());
}

// Without a spool a refusing server leaves the statements in the queue; what the full queue then
// refuses is counted as dropped by the refusal.
TEST_F(CommandQueue, WithoutASpoolARefusingServerKeepsTheQueueAndCountsWhatItCannotTake)
{
    // The spool is closed, so the 101 statements stay in the queue while the server refuses. The
    // 102nd push is refused too. It is counted as dropped by the refusal, not as an ordinary
    // refused push.
    core_->Work().StatementSpool().Close();
    WriteDeniedAccount account(*db_);
    LogInAs(account);
    Connect();
    for (int i = 1; i <= 101; ++i)
        ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(i)));
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(core_->Work().CommandQueueCount(), 101);
    EXPECT_FALSE(core_->Push_MySQL_cmd(Insert(102)));
    EXPECT_EQ(core_->Work().RefusalDroppedCount(), 1);
    const std::string metrics = RefusalMetrics(core_->Work().Refusal(), core_->Work().QuarantinedCount(),
                                               core_->Work().RefusalDroppedCount(), clock_.Now());
    EXPECT_NE(metrics.find("orvex_service_refusal_dropped_total 1\n"), std::string::npos) << metrics;
    account.AllowWrites({"control_vector"});
    // Even with writes allowed, nothing runs until the refusal's first pause has passed on the
    // fixture's clock. After that, one tick writes one full batch, starting from statement 1.
    core_->TimerMySQL_workTimer(); // the pause has not passed
    EXPECT_EQ(db_->Count("control_vector"), 0);
    clock_.AdvanceMs(WriteRefusal::kFirstPauseMs);
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(db_->Count("control_vector"), WorkPipeline::kStatementsPerTick);
    EXPECT_EQ(*db_->Scalar("select min(ZRRS1) from control_vector"), "1");
}

// The row of the minute is there already (a restart within the minute): the INSERT counts as
// written and the event names the table and the minute.
TEST_F(CommandQueue, AMinuteRowsDuplicateInsertIsToldWithTableAndMinute)
{
    Connect();
    // The same minute-row insert is pushed twice; the second copy hits the existing row. The line
    // breaks inside the statement do not stop the event from naming the table and the minute. Both
    // copies count as processed, and nothing is quarantined.
    const std::string insert = "INSERT INTO pu1 \n\r(RecMoment, TIN)\n\r VALUES ('2025-06-01 10:07:00', 1)";
    ASSERT_TRUE(core_->Push_MySQL_cmd(insert));
    ASSERT_TRUE(core_->Push_MySQL_cmd(insert));
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(core_->Work().ProcessedCommandCount(), 2);
    EXPECT_EQ(core_->Work().CommandQueueCount(), 0);
    EXPECT_EQ(Texts(TakeEvents()),
              std::vector<std::string>{
                  "*** Строка минуты уже была в базе данных (повторный INSERT): pu1 2025-06-01 10:07:00"});
    std::vector<QuarantineEntry> kept;
    std::string error;
    ASSERT_TRUE(StatementQuarantine::Read(core_->Work().QuarantinePath(), kept, error));
    EXPECT_TRUE(kept.empty());
}

// Before the first connect the database counts as down: what is pushed goes to the spool and is
// on disk at the next flush, not in memory waiting for the connect timer.
TEST_F(CommandQueue, PushesBeforeTheFirstConnectReachTheSpoolOnDisk)
{
    // Before any connection, pushes go to the spool and not to the queue. FlushNow puts all 20
    // statements on disk, and the .spool files together hold more bytes than 20 copies of the
    // longest statement.
    Unreachable();
    for (int i = 1; i <= 20; ++i)
        ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(i)));
    EXPECT_EQ(core_->Work().CommandQueueCount(), 0);
    ASSERT_TRUE(core_->Work().StatementSpool().FlushNow());
    EXPECT_EQ(core_->Work().StatementSpool().Depth(), 20);
    uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ + WorkPipeline::kSpoolFolder))
        if (entry.path().extension() == ".spool")
            bytes += entry.file_size();
    EXPECT_GT(bytes, 20 * Insert(20).size());
    Reachable();
    Connect();
    // After connecting, 5 ticks are more than the two (12 + 8) needed to drain the spool.
    for (int tick = 0; tick < 5; ++tick)
        core_->TimerMySQL_workTimer();
    EXPECT_EQ(db_->Count("control_vector"), 20);
}

// A connection the background work loses (here the clean-up) is handled like any other: what is
// pushed from then on goes to the spool at once.
TEST_F(CommandQueue, AConnectionLostInTheCleanUpSendsLaterPushesToTheSpool)
{
    Connect();
    // Auto clean-up is switched on, and the server kills the work connection by its own id. Moving
    // the clock on by Housekeeping::kIntervalMs makes the clean-up due on the next tick. That tick
    // meets the dead connection and marks the database as down.
    core_->MutableSettings().AutoCleanFlag = true;
    core_->MutableSettings().DatabaseSize = 60;
    SqlResult id;
    ASSERT_EQ(core_->WorkConnection().Select("select connection_id()", id), SqlStatus::Ok);
    db_->Exec("kill connection " + *id.Rows[0][0]);
    TakeEvents();
    clock_.AdvanceMs(Housekeeping::kIntervalMs);
    core_->TimerMySQL_workTimer();
    EXPECT_FALSE(core_->WorkConnected());
    ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(1)));
    EXPECT_EQ(core_->Work().CommandQueueCount(), 0);
    EXPECT_TRUE(core_->Work().StatementSpool().Active());
    // The loss is reported once, even though the clean-up and the push both follow it.
    const auto events = Texts(TakeEvents());
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& text) { return text.rfind("*** SQL connection lost: ", 0) == 0; }),
              1)
        << ::testing::PrintToString(events);
}

TEST_F(CommandQueue, NothingRunsWhileClosing)
{
    Connect();
    ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(1)));
    // While closing, the work timer runs nothing and the statement stays queued.
    core_->SetClosing(true);
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(core_->Work().CommandQueueCount(), 1);
    EXPECT_EQ(db_->Count("control_vector"), 0);
}

// Pops come out oldest first. A pop on an empty queue returns false and leaves the text empty.
TEST_F(CommandQueue, PopGivesOldestThenEmpty)
{
    Connect(); // before, pushes go to the spool
    ASSERT_TRUE(core_->Push_MySQL_cmd("first"));
    ASSERT_TRUE(core_->Push_MySQL_cmd("second"));
    std::string text;
    ASSERT_TRUE(core_->Work().Pop_MySQL_cmd(text));
    EXPECT_EQ(text, "first");
    ASSERT_TRUE(core_->Work().Pop_MySQL_cmd(text));
    EXPECT_EQ(text, "second");
    EXPECT_FALSE(core_->Work().Pop_MySQL_cmd(text));
    EXPECT_EQ(text, "");
}

// The quarantine file keeps any statement whole, one line each, and refuses a damaged line.
TEST(QuarantineFile, EntriesSurviveTheirLineAndADamagedLineIsRefused)
{
    // The first entry holds a tab, CR/LF pairs, quotes and backslashes. The second has an empty
    // moment and error and code 0. Each entry must encode to one line that ends in its only
    // newline, and decode back field for field.
    const QuarantineEntry entries[] = {
        {"2025-06-01 10:07:00", 1054, "Unknown column 'X'\tin 'field list'",
         "INSERT INTO pu1 \n\r(RecMoment, X)\n\r VALUES ('2025-06-01 10:07:00', 'a\\'b\\\\')"},
        {"", 0, "", "x"},
    };
    for (const auto& entry : entries) {
        const std::string line = StatementQuarantine::Encode(entry);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        QuarantineEntry back;
        ASSERT_TRUE(StatementQuarantine::Decode(line.substr(0, line.size() - 1), back)) << line;
        EXPECT_EQ(back.Moment, entry.Moment);
        EXPECT_EQ(back.Code, entry.Code);
        EXPECT_EQ(back.Error, entry.Error);
        EXPECT_EQ(back.Statement, entry.Statement);
    }
    QuarantineEntry back;
    // The decoder refuses these lines: an empty line, too few fields, a code that is not a number,
    // an empty statement, an unknown escape and a trailing backslash.
    for (const char* damaged : {"", "a\tb\tc", "m\t12x\te\ts", "m\t1\te\t", "m\t1\te\ts\\q", "m\t1\te\ts\\"})
        EXPECT_FALSE(StatementQuarantine::Decode(damaged, back)) << damaged;
}

using SelectQueueTest = CoreFixture;

// Select_MySQL_value blocks the poll thread until the main thread's select timer answers. The main
// loop ticks every 10 ms, for up to 4 s.
TEST_F(SelectQueueTest, AnswersFromThePollThread)
{
    Connect();
    db_->Exec("insert into control_vector (RecMoment) values (Now()), (Now()), (Now())");
    SqlVariant count;
    SqlVariant empty = std::string("kept");
    // The second query returns no row. Its value, which starts as "kept", must become null rather
    // than stay as it was.
    bool answered = false, answeredEmpty = false;
    std::thread poll([&] {
        answered = core_->Select_MySQL_value("select count(*) Rez from control_vector", count);
        answeredEmpty = core_->Select_MySQL_value("select ZRRS1 Rez from control_vector where 1 = 0", empty);
    });
    for (int i = 0; i < 400 && !(answered && answeredEmpty); ++i) {
        core_->TimerMySQL_selectTimer();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    poll.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(count, SqlVariant("3"));
    EXPECT_TRUE(answeredEmpty);
    EXPECT_EQ(empty, std::nullopt); // no row reads as null
}

// The main thread here runs the select timer only when woken, never on a tick of its own: a
// select is answered because its push woke the main thread.
TEST_F(SelectQueueTest, WakeLetsTheMainThreadAnswerWithoutATick)
{
    // The wake callback counts pushes and signals the main thread. The main thread runs the select
    // timer once per wake, waiting at most 3 s for each one.
    Connect();
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    core_->Work().SetSelectWake([&] {
        std::lock_guard lock(mutex);
        ++wakes;
        woken.notify_all();
    });
    SqlVariant values[2];
    bool answered[2] = {false, false};
    // The second select is pushed only after the first has been answered, so the wakes come one at
    // a time.
    std::thread poll([&] {
        for (int i = 0; i < 2; ++i)
            answered[i] = core_->Select_MySQL_value("select " + std::to_string(i + 7) + " Rez", values[i]);
    });
    for (int handled = 0; handled < 2; ++handled) {
        std::unique_lock lock(mutex);
        if (!woken.wait_for(lock, std::chrono::seconds(3), [&] { return wakes > handled; }))
            break;
        lock.unlock();
        core_->TimerMySQL_selectTimer();
    }
    poll.join();
    core_->Work().SetSelectWake(nullptr);
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(answered[0]);
    EXPECT_TRUE(answered[1]);
    EXPECT_EQ(values[0], SqlVariant("7"));
    EXPECT_EQ(values[1], SqlVariant("8"));
    // Cleared: a later push wakes nobody.
    ASSERT_TRUE(core_->Work().Push_MySQL_select(std::make_shared<TMySQL_select_item>("select 1 Rez")));
    EXPECT_EQ(wakes, 2);
}

TEST_F(SelectQueueTest, TimesOutWhileDownAndLeavesTheValue)
{
    // The connection attempt fails, so the select waits for at least 3.5 s and returns false, and
    // the caller's value is left as it was.
    Unreachable();
    core_->TimerMySQLConnectTimer();
    SqlVariant value = std::string("before");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(core_->Select_MySQL_value("select count(*) Rez from control_vector", value));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(3500));
    EXPECT_EQ(value, SqlVariant("before"));
    // The abandoned request is gone: a later connection never answers into it.
    EXPECT_EQ(core_->Work().SelectQueueCount(), 0);
}

// The requester gives up after Wait(1, …), but the item stays queued. The next select tick does
// not answer it, so the value stays "before". Pushing a null item is refused.
TEST_F(SelectQueueTest, AbandonedItemIsNeverAnswered)
{
    Connect();
    auto item = std::make_shared<TMySQL_select_item>("select 1 Rez");
    ASSERT_TRUE(core_->Work().Push_MySQL_select(item));
    SqlVariant value = std::string("before");
    EXPECT_FALSE(item->Wait(1, value)); // the requester gives up but the item is still queued
    core_->TimerMySQL_selectTimer();
    EXPECT_FALSE(item->Wait(0, value));
    EXPECT_EQ(value, SqlVariant("before"));
    EXPECT_FALSE(core_->Work().Push_MySQL_select(nullptr));
}

// The first item's result has no Rez column, and the second item's table does not exist. Each
// failure is reported to ExceptionSink, removes the failing item unanswered and ends that tick.
// The good item is answered on the third tick.
TEST_F(SelectQueueTest, FailingSelectGoesToTheExceptionSinkAndLeavesTheRestQueued)
{
    Connect();
    std::vector<std::string> escaped;
    core_->ExceptionSink = [&](const std::string* message) { escaped.push_back(message ? *message : "<none>"); };
    auto noRez = std::make_shared<TMySQL_select_item>("select 1 Other");
    auto bad = std::make_shared<TMySQL_select_item>("select Rez from no_such_table");
    auto good = std::make_shared<TMySQL_select_item>("select 5 Rez");
    for (const auto& item : {noRez, bad, good})
        ASSERT_TRUE(core_->Work().Push_MySQL_select(item));
    SqlVariant value;
    core_->TimerMySQL_selectTimer();
    ASSERT_EQ(escaped.size(), 1u);
    EXPECT_EQ(core_->Work().SelectQueueCount(), 2);
    core_->TimerMySQL_selectTimer();
    ASSERT_EQ(escaped.size(), 2u);
    EXPECT_NE(escaped[1].find("no_such_table"), std::string::npos);
    EXPECT_FALSE(noRez->Wait(0, value));
    EXPECT_FALSE(bad->Wait(0, value));
    core_->TimerMySQL_selectTimer();
    ASSERT_TRUE(good->Wait(0, value));
    EXPECT_EQ(value, SqlVariant("5"));
}

using FirstConnection = CoreFixture;

// On the first connection, the empty last_state gets one row and the signal set is loaded once,
// with no event and no beep.
TEST_F(FirstConnection, GivesAnEmptyLastStateOneRowAndLoadsTheSignalSet)
{
    ASSERT_EQ(db_->Count("last_state"), 0);
    Connect();
    EXPECT_EQ(db_->Count("last_state"), 1);
    EXPECT_EQ(flotation_->loadCalls, 1);
    EXPECT_TRUE(flotation_->loaded);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(notifier_.Beeps(), 0);
}

// With the row already there and the signal set marked loaded, the connection neither changes the
// row nor loads again.
TEST_F(FirstConnection, LeavesAFilledLastStateAlone)
{
    db_->Exec("insert into last_state (RecMoment, RVF1) values ('2020-01-02 03:04:05', 7)");
    flotation_->loaded = true;
    Connect();
    EXPECT_EQ(db_->Rows("select RecMoment, RVF1 from last_state"), std::vector<std::string>{"2020-01-02 03:04:05|7"});
    EXPECT_EQ(flotation_->loadCalls, 0);
}

// Without a flotation controller the set-up beeps once and creates no last_state row.
TEST_F(FirstConnection, WithoutFlotationControllerBeepsAndStops)
{
    core_->SetUnit(UNIT_PUF, nullptr);
    Connect();
    EXPECT_EQ(notifier_.Beeps(), 1);
    EXPECT_EQ(db_->Count("last_state"), 0);
}

// When loading fails, one event is written, the connection stays open and no last_state row is
// made. A second connect timer call finds the connection open and does not repeat the set-up.
TEST_F(FirstConnection, FailedSetUpIsReportedAndTheConnectionStays)
{
    flotation_->loadSucceeds = false;
    Connect();
    EXPECT_EQ(Texts(TakeEvents()), std::vector<std::string>{"Ошибка в TimerMySQLConnectTimer"});
    EXPECT_TRUE(core_->WorkConnected());
    EXPECT_FALSE(flotation_->Loaded());
    EXPECT_EQ(db_->Count("last_state"), 0);
    core_->TimerMySQLConnectTimer(); // already open: no second set-up
    EXPECT_EQ(flotation_->loadCalls, 1);
}

// The editor hook is called once during the connection. Its false result only beeps, and the
// last_state row is still written.
TEST_F(FirstConnection, EditorHookFailureOnlyBeeps)
{
    int opened = 0;
    core_->OpenSignalTableEditor = [&] {
        ++opened;
        return false;
    };
    Connect();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(notifier_.Beeps(), 1);
    EXPECT_EQ(db_->Count("last_state"), 1);
}

using Journal = CoreFixture;

// The stored moment keeps whole seconds, and NPP starts from the millisecond. The second entry's
// 250 equals the previous NPP and becomes 251. The third's 250 differs from the previous 251 and
// stays 250, so one second can hold equal NPPs. Empty kind and object become NULL.
TEST_F(Journal, SameMomentGetsNextNppThenTheRuleComparesOnlyWithThePrevious)
{
    Connect();
    // 08:05:09.250 three times, then a new second with the same millisecond value.
    const TDateTime moment = EncodeDateTime(2025, 3, 14, 8, 5, 9, 250);
    clock_.SetNow(moment);
    ASSERT_TRUE(core_->Add_log_record("first", "Состояние секции", 1, ""));
    ASSERT_TRUE(core_->Add_log_record("second", "", 0, "pu1"));
    ASSERT_TRUE(core_->Add_log_record("third", "", 2, ""));
    clock_.SetNow(EncodeDateTime(2025, 3, 14, 9, 0, 0, 250));
    ASSERT_TRUE(core_->Add_log_record("other thousandth", "", 0, ""));
    // An empty message is refused and not queued, which leaves 4 statements.
    EXPECT_FALSE(core_->Add_log_record("", "kind", 0, "obj"));
    EXPECT_EQ(core_->Work().CommandQueueCount(), 4);
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(
        db_->Rows("select RecMoment, NPP, MessageText, MessageKind, Section, ObjectName from control_log order by Id"),
        (std::vector<std::string>{
            "2025-03-14 08:05:09|250|first|Состояние секции|1|NULL",
            "2025-03-14 08:05:09|251|second|NULL|0|pu1",
            "2025-03-14 08:05:09|250|third|NULL|2|NULL",
            "2025-03-14 09:00:00|250|other thousandth|NULL|0|NULL",
        }));
}

TEST_F(Journal, QuotesTheMessage)
{
    Connect();
    // Quotes, a backslash and an SQL fragment in the message are stored as literal text.
    ASSERT_TRUE(core_->Add_log_record("it's \"x\" \\ y'); drop table control_log; --", "", 0, ""));
    core_->TimerMySQL_workTimer();
    EXPECT_EQ(*db_->Scalar("select MessageText from control_log"), "it's \"x\" \\ y'); drop table control_log; --");
}

TEST_F(Journal, StartStateComesFromConstruction)
{
    // The construction set LastLogMoment to now and LastLogNpp to 0: an entry at that very
    // moment with millisecond 0 gets NPP 1.
    clock_.SetNow(EncodeDateTime(2025, 3, 14, 8, 0, 0, 0));
    // A second core is built after the clock is set, so its starting moment is that instant with
    // NPP 0. The spool is closed, so the statement waits in the queue and can be popped to check
    // its exact text.
    ServiceCore core(clock_, db_->Name(), folder_, events_);
    core.MutableSettings() = core_->Settings();
    core.Work().StatementSpool().Close(); // not connected: without a spool the queue holds it
    ASSERT_TRUE(core.Add_log_record("start", "", 0, ""));
    std::string statement;
    ASSERT_TRUE(core.Work().Pop_MySQL_cmd(statement));
    EXPECT_EQ(statement,
              "insert into control_log\r\n(RecMoment, NPP, MessageText, MessageKind, Section, ObjectName)\r\n"
              "VALUES('2025-03-14 08:00:00', 1, 'start', NULL, 0, NULL)");
}

// Records the text of every event in the window it went to, and the position given for each new
// window.
class RecordingAlarms final : public AlarmSink {
public:
    void ShowInSharedWindow(const TEventFIFO_Rec& event) override { shared.push_back(event.text); }
    void ShowInNewWindow(const TEventFIFO_Rec& event, int left, int top) override
    {
        own.push_back(event.text);
        positions.emplace_back(left, top);
    }
    std::vector<std::string> shared, own;
    std::vector<std::pair<int, int>> positions;
};

using Drain = CoreFixture;

// While the application loop is not running, nothing is drained. Once it runs, each tick takes up
// to 10 events, so 15 events take two ticks. The SYS_LOG day file gets one CRLF-terminated line
// per event, in order.
TEST_F(Drain, TenPerTickAndOnlyWhileTheLoopRuns)
{
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(events_.Put("e" + std::to_string(i), EK_SYSTEM));
    core_->TimerGetLogTimer();
    EXPECT_EQ(events_.Count(), 15);
    core_->SetAppRunning(true);
    core_->TimerGetLogTimer();
    EXPECT_EQ(events_.Count(), 5);
    core_->TimerGetLogTimer();
    EXPECT_EQ(events_.Count(), 0);
    const std::string file = ReadFileBytes(folder_ + "SYS_LOG/" + FormatDateTime("yyyy_mm_dd", clock_.Now()) + ".log");
    std::string expected;
    for (int i = 0; i < 15; ++i)
        expected +=
            "3600 | " + FormatDateTime("dd.mm.yyyy | hh:nn:ss", clock_.Now()) + " | e" + std::to_string(i) + "\r\n";
    EXPECT_EQ(file, expected);
}

TEST_F(Drain, FolderByKindAndSaveLogFlag)
{
    struct Case {
        int32_t kind;
        bool saveLog;
        bool inSysLog;
        bool inLog;
    };
    // Kind 0 goes to LOG only when SaveLogFlag is set. EK_SYSTEM goes to SYS_LOG with the flag or
    // without it, and never to LOG. An alarm kind with the flag goes to LOG. The last kind,
    // without the flag, is written nowhere.
    const std::vector<Case> cases{
        {0, false, false, false},
        {0, true, false, true},
        {EK_SYSTEM, false, true, false},
        {EK_SYSTEM, true, true, false},
        {EK_ALARM | EK_RED, true, false, true},
        {2 | 8 | 1024, false, false, false},
    };
    core_->SetAppRunning(true);
    const std::string day = FormatDateTime("yyyy_mm_dd", clock_.Now()) + ".log";
    int n = 0;
    for (const auto& c : cases) {
        const std::string text = "case " + std::to_string(n++);
        core_->MutableSettings().SaveLogFlag = c.saveLog;
        ASSERT_TRUE(events_.Put(text, c.kind));
        core_->TimerGetLogTimer();
        EXPECT_EQ(ReadFileBytes(folder_ + "SYS_LOG/" + day).find(text) != std::string::npos, c.inSysLog) << text;
        EXPECT_EQ(ReadFileBytes(folder_ + "LOG/" + day).find(text) != std::string::npos, c.inLog) << text;
    }
}

TEST_F(Drain, DayFileChosenAtWritingTime)
{
    core_->SetAppRunning(true);
    // The event is put in the queue at 23:59:59.900 and written 200 ms later. The file is chosen
    // by the time of writing, 2025_03_15, but the line keeps the event's own date and time.
    clock_.SetNow(EncodeDateTime(2025, 3, 14, 23, 59, 59, 900));
    ASSERT_TRUE(events_.Put("late", EK_SYSTEM));
    clock_.AdvanceMs(200);
    core_->TimerGetLogTimer();
    EXPECT_FALSE(std::filesystem::exists(folder_ + "SYS_LOG/2025_03_14.log"));
    EXPECT_EQ(ReadFileBytes(folder_ + "SYS_LOG/2025_03_15.log"), "3600 | 14.03.2025 | 23:59:59 | late\r\n");
}

TEST_F(Drain, AlarmEventsGoToTheAlarmSink)
{
    RecordingAlarms alarms;
    core_->Alarms = &alarms;
    core_->SetAppRunning(true);
    // A plain event reaches no window. EK_ALARM goes to the shared window, and EK_ALARM with
    // EK_OWN_WINDOW goes to a new one. EK_OWN_WINDOW without EK_ALARM reaches no window.
    ASSERT_TRUE(events_.Put("plain", 0));
    ASSERT_TRUE(events_.Put("shared", EK_ALARM));
    ASSERT_TRUE(events_.Put("own window", EK_ALARM | EK_OWN_WINDOW));
    ASSERT_TRUE(events_.Put("own bit alone", EK_OWN_WINDOW));
    core_->TimerGetLogTimer();
    EXPECT_EQ(alarms.shared, std::vector<std::string>{"shared"});
    EXPECT_EQ(alarms.own, std::vector<std::string>{"own window"});
}

TEST_F(Drain, FailingAlarmWindowStillLogsTheLine)
{
    // Both window calls throw. Each exception reaches ExceptionSink with its message, and both
    // lines are still written to the day file.
    class BrokenAlarms final : public AlarmSink {
    public:
        void ShowInSharedWindow(const TEventFIFO_Rec&) override { throw std::runtime_error("no window"); }
        void ShowInNewWindow(const TEventFIFO_Rec&, int, int) override { throw std::runtime_error("no window"); }
    } alarms;
    std::vector<std::string> escaped;
    core_->ExceptionSink = [&](const std::string* message) { escaped.push_back(message ? *message : "<none>"); };
    core_->Alarms = &alarms;
    core_->SetAppRunning(true);
    ASSERT_TRUE(events_.Put("first alarm", EK_ALARM | EK_SYSTEM));
    ASSERT_TRUE(events_.Put("second alarm", EK_ALARM | EK_OWN_WINDOW | EK_SYSTEM));
    core_->TimerGetLogTimer();
    EXPECT_EQ(escaped, (std::vector<std::string>{"no window", "no window"}));
    const std::string file = ReadFileBytes(folder_ + "SYS_LOG/" + FormatDateTime("yyyy_mm_dd", clock_.Now()) + ".log");
    EXPECT_NE(file.find("| first alarm\r\n"), std::string::npos);
    EXPECT_NE(file.find("| second alarm\r\n"), std::string::npos);
}

TEST_F(Drain, OwnWindowsScatterAroundThePoint)
{
    RecordingAlarms alarms;
    core_->Alarms = &alarms;
    core_->SetAppRunning(true);
    constexpr int kWindows = 400;
    // The 400 own-window alarms are put in rounds of 10, because each tick drains at most 10
    // events.
    for (int round = 0; round < kWindows / 10; ++round) {
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(events_.Put("w", EK_ALARM | EK_OWN_WINDOW));
        core_->TimerGetLogTimer();
    }
    ASSERT_EQ(alarms.positions.size(), static_cast<size_t>(kWindows));
    double left = 0, top = 0, leftSq = 0;
    for (const auto& [x, y] : alarms.positions) {
        left += x;
        top += y;
        leftSq += static_cast<double>(x) * x;
    }
    left /= kWindows;
    top /= kWindows;
    const double leftDeviation = std::sqrt(leftSq / kWindows - left * left);
    // Generous bounds: 400 samples put the mean within a few pixels of 320 and 200.
    EXPECT_NEAR(left, 320 - 0.5, 6);
    EXPECT_NEAR(top, 200 - 0.5, 4);
    EXPECT_NEAR(leftDeviation, 25, 6);
}

using TestConnection = CoreFixture;

// The check uses only the texts it is given, while the stored settings point at an unreachable
// server. Each call returns its result and shows exactly one Information message captioned
// "Отчет". It never opens the work connection and writes no event.
TEST_F(TestConnection, ReportsBothOutcomesWithTheFieldTexts)
{
    struct Case {
        std::string host, login, password;
        bool ok;
        std::string message;
    };
    const std::vector<Case> cases{
        {TestDatabase::Host(), TestDatabase::User(), TestDatabase::Password(), true,
         "Тестовое соединение установлено успешно."},
        {"127.0.0.1:1", TestDatabase::User(), TestDatabase::Password(), false, "Соединение установить не удалось."},
        {TestDatabase::Host(), "no_such_user", "secret", false, "Соединение установить не удалось."},
    };
    // The stored settings point nowhere: the test uses the field texts only.
    Unreachable();
    for (const auto& c : cases) {
        notifier_.Clear();
        EXPECT_EQ(core_->ButMySQL_testClick(c.host, c.login, c.password), c.ok) << c.host << " " << c.login;
        const auto messages = notifier_.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.message);
        EXPECT_EQ(messages[0].caption, "Отчет");
        EXPECT_EQ(messages[0].kind, MessageKind::Information);
    }
    EXPECT_FALSE(core_->WorkConnected());
    EXPECT_TRUE(TakeEvents().empty());
}

using Exceptions = CoreFixture;

// Every exception is logged as an event, but beeps come at most once a second. Two calls at one
// instant give 1 beep, and 1001 ms later a third call gives the second beep. The null message logs
// its own text and, at that same instant, adds no beep.
TEST_F(Exceptions, LoggedWithAtMostOneBeepASecond)
{
    const std::string message = "boom";
    core_->AppException(&message);
    core_->AppException(&message);
    EXPECT_EQ(notifier_.Beeps(), 1);
    clock_.AdvanceMs(1001);
    core_->AppException(&message);
    EXPECT_EQ(notifier_.Beeps(), 2);
    core_->AppException(nullptr);
    EXPECT_EQ(notifier_.Beeps(), 2);
    EXPECT_EQ(Texts(TakeEvents()), (std::vector<std::string>{"*** Ошибка: boom", "*** Ошибка: boom", "*** Ошибка: boom",
                                                             "!!! Неизвестная ошибка !!!"}));
}

} // namespace
} // namespace orvex::test
