// The spool against the private MariaDB: an outage keeps every row and the back-fill writes them
// in order ahead of live statements; a kill between the commit and the position doubles nothing;
// a damaged segment loses only what is damaged; late hours get their hourly sums again; a server
// that refuses writes leaves the spool whole; a record the server rejects goes to the quarantine,
// from where orvex-settings sends it again.

#include "CoreFixture.h"

#include "Puf_ctrl.h"
#include "StatementQuarantine.h"
#include "StatusDisplay.h"
#include "TestEnvironment.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include <iterator>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

// Minute m counted from 10:00 of one day.
std::string Minute(int m)
{
    char text[32];
    std::snprintf(text, sizeof text, "2025-06-01 %02d:%02d:00", 10 + m / 60, m % 60);
    return text;
}
std::string Insert(int m, int v)
{
    return "INSERT INTO pu1 \n\r(RecMoment, TIN)\n\r VALUES ('" + Minute(m) + "', " + std::to_string(v) + ")";
}
std::string Update(int m, int v)
{
    return "UPDATE pu1 \n\r SET TIN=" + std::to_string(v) + " WHERE RecMoment='" + Minute(m) + "'";
}

class SpoolBackFillTest : public CoreFixture {
protected:
    // The connection fails once: from then on pushes go to the spool.
    void GoDown()
    {
        Unreachable();
        core_->TimerMySQLConnectTimer();
        ASSERT_FALSE(core_->WorkConnected());
    }
    void ComeBack()
    {
        Reachable();
        Connect();
    }
    // Work ticks until the spool is written back; false when it never ends.
    bool BackFillToTheEnd()
    {
        for (int tick = 0;
             tick < 1000 && (core_->Work().StatementSpool().Active() || core_->Work().CommandQueueCount() > 0); ++tick)
            core_->TimerMySQL_workTimer();
        return !core_->Work().StatementSpool().Active();
    }
    // A core started afresh on the same folder, as after a kill.
    void Restart(UnitSlot flotation = std::make_unique<MinimalFlotation>())
    {
        core_.reset();
        core_ = std::make_unique<ServiceCore>(clock_, db_->Name(), folder_, events_);
        core_->MutableSettings().HostName = TestDatabase::Host();
        core_->MutableSettings().Login = TestDatabase::User();
        core_->MutableSettings().Password = TestDatabase::Password();
        core_->SetUnit(UNIT_PUF, std::move(flotation));
    }
    std::vector<std::string> EventTexts()
    {
        std::vector<std::string> texts;
        for (const auto& event : TakeEvents())
            texts.push_back(event.text);
        return texts;
    }
    static bool Has(const std::vector<std::string>& texts, const std::string& part)
    {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& text) { return text.find(part) != std::string::npos; });
    }
    std::string SpoolFolder() const { return folder_ + WorkPipeline::kSpoolFolder + "/"; }
    static int CountHaving(const std::vector<std::string>& texts, const std::string& part)
    {
        return static_cast<int>(std::count_if(
            texts.begin(), texts.end(), [&](const std::string& text) { return text.find(part) != std::string::npos; }));
    }
    // The refusal's and the quarantine's lines of the status file.
    std::string Metrics() const
    {
        return RefusalMetrics(core_->Work().Refusal(), core_->Work().QuarantinedCount(),
                              core_->Work().RefusalDroppedCount(), clock_.Now());
    }
};

// The output and exit status of a command.
std::pair<std::string, int> RunCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {"", -1};
    char buffer[4096];
    while (const size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(SpoolBackFillTest, AnOutageKeepsEveryRowAndTheBackFillWritesItAheadOfLiveStatements)
{
    GoDown();
    for (int m = 0; m < 5; ++m) {
        ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(m, m * 10)));
        ASSERT_TRUE(core_->Push_MySQL_cmd(Update(m, m * 10 + 1)));
        ASSERT_TRUE(core_->Push_MySQL_cmd(Update(m, m * 10 + 2)));
        ASSERT_TRUE(
            core_->Push_MySQL_cmd("UPDATE pu1_state\n\rSET RecMoment='" + Minute(m) + "', TIN=" + std::to_string(m)));
        ASSERT_TRUE(core_->Add_log_record("journal " + std::to_string(m), "kind", 0, "pu1"));
    }
    EXPECT_EQ(core_->Work().CommandQueueCount(), 0);
    EXPECT_EQ(core_->Work().RefusedPushCount(), 0);
    EXPECT_TRUE(core_->Work().StatementSpool().Active());
    EXPECT_GE(core_->Work().StatementSpool().Depth(), 20);
    EXPECT_DOUBLE_EQ(core_->Work().StatementSpool().OldestMoment(), clock_.Now());

    ComeBack();
    core_->TimerMySQL_workTimer();
    // Live while the back-fill runs: behind the spool, so it is the row's last word.
    ASSERT_TRUE(core_->Push_MySQL_cmd(Update(4, 999)));
    EXPECT_EQ(core_->Work().CommandQueueCount(), 0);
    ASSERT_TRUE(BackFillToTheEnd());

    EXPECT_EQ(db_->Rows("select TIN from pu1 order by RecMoment"),
              (std::vector<std::string>{"2", "12", "22", "32", "999"}));
    EXPECT_EQ(db_->Rows("select TIN from pu1_state"), std::vector<std::string>{"4"});
    EXPECT_EQ(db_->Rows("select MessageText from control_log order by Id"),
              (std::vector<std::string>{"journal 0", "journal 1", "journal 2", "journal 3", "journal 4"}));
    EXPECT_EQ(core_->Work().StatementSpool().Depth(), 0);
    EXPECT_GE(core_->Work().ProcessedCommandCount(), 16);
    const auto events = EventTexts();
    EXPECT_TRUE(Has(events, "--> База данных не принимает команды: запись в буфер SPOOL <---"));
    EXPECT_TRUE(Has(events, "--> Буфер SPOOL записан в базу данных, команд: "));
    EXPECT_FALSE(Has(events, "*** SQL error"));
    // Inactive again: the next statement takes the queue.
    ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(30, 1)));
    EXPECT_EQ(core_->Work().CommandQueueCount(), 1);
}

TEST_F(SpoolBackFillTest, KilledAfterACommitBeforeThePositionReachedTheDiskNothingIsDoubled)
{
    GoDown();
    constexpr int kMinutes = 150; // more than one chunk: rows, their UPDATEs and journal rows
    for (int m = 0; m < kMinutes; ++m) {
        ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(m, m)));
        ASSERT_TRUE(core_->Push_MySQL_cmd(Update(m, m + 1000)));
        if (m % 10 == 0) {
            ASSERT_TRUE(core_->Add_log_record("journal " + std::to_string(m), "kind", 0, "pu1"));
        }
    }
    ASSERT_TRUE(core_->Work().StatementSpool().FlushNow());
    const std::string position = SpoolFolder() + "position";
    const bool hadPosition = fs::exists(position);

    ComeBack();
    core_->TimerMySQL_workTimer(); // one chunk, committed
    ASSERT_GT(db_->Count("pu1"), 0);
    ASSERT_LT(db_->Count("pu1"), kMinutes);
    ASSERT_GT(db_->Count("control_log"), 0);
    // The kill came before the new position reached the disk.
    if (hadPosition)
        FAIL() << "a position before the first back-fill";
    fs::remove(position);
    Restart();
    Connect();
    ASSERT_TRUE(BackFillToTheEnd());

    EXPECT_EQ(db_->Count("pu1"), kMinutes);
    EXPECT_EQ(
        *db_->Scalar("select count(*) from pu1 where TIN = 1000 + (hour(RecMoment) - 10) * 60 + minute(RecMoment)"),
        std::to_string(kMinutes));
    EXPECT_EQ(db_->Count("control_log"), kMinutes / 10);
    EXPECT_EQ(*db_->Scalar("select count(distinct MessageText) from control_log"), std::to_string(kMinutes / 10));
    const auto events = EventTexts();
    // The INSERTs of rows already written met their duplicate keys: written, not errors, and
    // told once for the chunk, naming the first row.
    EXPECT_FALSE(Has(events, "*** SQL error"));
    EXPECT_EQ(CountHaving(events, "Строка минуты уже была в базе данных"), 1) << ::testing::PrintToString(events);
    EXPECT_EQ(CountHaving(events, "Строка минуты уже была в базе данных (повторный INSERT): pu1 " + Minute(0)), 1);
}

// A server that comes back but refuses the service's writes (here a grant it lacks; read-only
// maintenance, a full disk and lock time-outs are the same kind): the spool stays whole, live
// pushes go behind it, one event, a growing pause; once writes are allowed everything is written.
TEST_F(SpoolBackFillTest, AServerThatRefusesWritesLeavesTheSpoolWholeUntilItTakesThemAgain)
{
    GoDown();
    constexpr int kMinutes = 400;
    for (int m = 0; m < kMinutes; ++m) {
        ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(m, m)));
        if (m % 50 == 0) {
            ASSERT_TRUE(core_->Add_log_record("journal " + std::to_string(m), "kind", 0, "pu1"));
        }
    }
    ASSERT_TRUE(core_->Work().StatementSpool().FlushNow());
    const int64_t depth = core_->Work().StatementSpool().Depth();
    ASSERT_EQ(depth, kMinutes + kMinutes / 50);
    WriteDeniedAccount account(*db_);
    LogInAs(account);
    ComeBack();
    EventTexts();

    const int64_t start = clock_.TickMs();
    int statementsBefore = 0;
    for (int tick = 0; tick < 100; ++tick) { // 10 s of work ticks
        core_->TimerMySQL_workTimer();
        clock_.AdvanceMs(100);
        if (tick == 5)
            statementsBefore = core_->Work().ProcessedCommandCount();
    }
    ASSERT_TRUE(core_->Push_MySQL_cmd(Update(0, 5000))); // live: behind the spool
    EXPECT_TRUE(core_->Work().StatementSpool().Active());
    EXPECT_EQ(core_->Work().StatementSpool().Depth(), depth + 1);
    EXPECT_EQ(core_->Work().CommandQueueCount(), 0);
    EXPECT_EQ(db_->Count("pu1"), 0);
    EXPECT_EQ(db_->Count("control_log"), 0);
    EXPECT_EQ(statementsBefore, core_->Work().ProcessedCommandCount());
    EXPECT_TRUE(core_->Work().Refusal().Active());
    EXPECT_EQ(core_->Work().Refusal().Code(), 1142u);
    // Tried after 1, 2 and 4 s (then the pause is 8 s): never once a tick.
    EXPECT_EQ(core_->Work().Refusal().Retries(), 3) << clock_.TickMs() - start;
    auto events = EventTexts();
    EXPECT_EQ(CountHaving(events, "*** Сервер базы данных не принимает запись (1142: "), 1)
        << ::testing::PrintToString(events);
    EXPECT_FALSE(Has(events, "*** SQL error"));
    EXPECT_EQ(events.size(), 1u) << ::testing::PrintToString(events);
    for (const char* line : {"orvex_service_database_refusing 1\n", "orvex_service_database_refusing_seconds 10\n",
                             "orvex_service_database_refusal_error 1142\n", "orvex_service_quarantined_total 0\n",
                             "orvex_service_refusal_dropped_total 0\n"})
        EXPECT_NE(Metrics().find(line), std::string::npos) << line << Metrics();

    account.AllowWrites({"pu1", "control_log"});
    clock_.AdvanceMs(WriteRefusal::kMaxPauseMs);
    ASSERT_TRUE(BackFillToTheEnd());
    EXPECT_EQ(db_->Count("pu1"), kMinutes);
    EXPECT_EQ(*db_->Scalar("select count(*) from pu1 where TIN = (hour(RecMoment) - 10) * 60 + minute(RecMoment)"),
              std::to_string(kMinutes - 1));
    EXPECT_EQ(db_->Rows("select TIN from pu1 where RecMoment = '" + Minute(0) + "'"), std::vector<std::string>{"5000"});
    EXPECT_EQ(db_->Count("control_log"), kMinutes / 50);
    events = EventTexts();
    EXPECT_EQ(CountHaving(events, "--> Сервер базы данных снова принимает запись: повторов 4, команд ждёт записи "), 1)
        << ::testing::PrintToString(events);
    EXPECT_FALSE(Has(events, "*** SQL error"));
    EXPECT_FALSE(Has(events, "не принимает запись"));
    EXPECT_NE(Metrics().find("orvex_service_database_refusing 0\n"), std::string::npos) << Metrics();
}

// A record the server rejects for itself (a table a restore lacks) is tried a few times, then
// kept in the quarantine with its error; the records behind it are written. The operator lists
// it and, once the cause is fixed, sends it again with orvex-settings.
TEST_F(SpoolBackFillTest, ARejectedRecordGoesToTheQuarantineAndOrvexSettingsSendsItAgain)
{
    GoDown();
    const std::string rejected = "INSERT INTO pu1_archive (RecMoment, TIN)\r\nVALUES ('" + Minute(1) + "', 7)";
    ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(0, 0)));
    ASSERT_TRUE(core_->Push_MySQL_cmd(rejected));
    ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(2, 2)));
    ComeBack();
    ASSERT_TRUE(BackFillToTheEnd());
    EXPECT_EQ(db_->Rows("select TIN from pu1 order by RecMoment"), (std::vector<std::string>{"0", "2"}));

    std::vector<QuarantineEntry> kept;
    std::string error;
    ASSERT_TRUE(StatementQuarantine::Read(folder_ + StatementQuarantine::kFileName, kept, error)) << error;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Statement, rejected);
    EXPECT_EQ(kept[0].Code, 1146u);
    EXPECT_NE(kept[0].Error.find("pu1_archive"), std::string::npos) << kept[0].Error;
    const auto events = EventTexts();
    EXPECT_EQ(CountHaving(events, "*** SQL error"), 1) << ::testing::PrintToString(events);
    EXPECT_TRUE(Has(events, StatementQuarantine::KeptText(kept[0])));
    EXPECT_EQ(core_->Work().QuarantinedCount(), 1);
    EXPECT_NE(Metrics().find("orvex_service_quarantined_total 1\n"), std::string::npos) << Metrics();

    ASSERT_TRUE(core_->Settings().SaveSettings(folder_ + "ORVEX_Service.INI"));
    const std::string tool = BinDir() + "/orvex-settings";
    const auto [listing, listed] = RunCommand(tool + " quarantine " + folder_);
    EXPECT_EQ(listed, 0) << listing;
    EXPECT_NE(listing.find("error 1146"), std::string::npos) << listing;
    EXPECT_NE(listing.find("INSERT INTO pu1_archive (RecMoment, TIN)"), std::string::npos) << listing;
    // Not fixed yet: it stays, with the error it met again.
    const auto [failed, failedStatus] = RunCommand(tool + " resend " + folder_ + " " + db_->Name());
    EXPECT_EQ(failedStatus, 1) << failed;
    ASSERT_TRUE(StatementQuarantine::Read(folder_ + StatementQuarantine::kFileName, kept, error)) << error;
    EXPECT_EQ(kept.size(), 1u);

    db_->Exec("CREATE TABLE pu1_archive (RecMoment DATETIME PRIMARY KEY, TIN DOUBLE)");
    const auto [sent, sentStatus] = RunCommand(tool + " resend " + folder_ + " " + db_->Name());
    EXPECT_EQ(sentStatus, 0) << sent;
    EXPECT_NE(sent.find("sent: 1, still in the quarantine: 0"), std::string::npos) << sent;
    EXPECT_EQ(db_->Rows("select TIN from pu1_archive"), std::vector<std::string>{"7"});
    ASSERT_TRUE(StatementQuarantine::Read(folder_ + StatementQuarantine::kFileName, kept, error)) << error;
    EXPECT_TRUE(kept.empty());
    db_->Exec("DROP TABLE pu1_archive");
}

TEST_F(SpoolBackFillTest, ADamagedSegmentIsReportedAndWhatIsReadableIsWritten)
{
    GoDown();
    for (int m = 0; m < 5; ++m)
        ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(m, m)));
    Restart(); // closing writes the spool
    std::string path;
    for (const auto& entry : fs::directory_iterator(SpoolFolder()))
        if (entry.path().extension() == ".spool")
            path = entry.path();
    ASSERT_FALSE(path.empty());
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t third = bytes.find(Minute(2));
    ASSERT_NE(third, std::string::npos);
    bytes[third + 3] ^= 0x01;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    Restart();
    EXPECT_TRUE(Has(EventTexts(), "повреждён с байта"));
    EXPECT_EQ(core_->Work().StatementSpool().Depth(), 4);
    Connect();
    ASSERT_TRUE(BackFillToTheEnd());
    EXPECT_EQ(db_->Rows("select TIN from pu1 order by RecMoment"), (std::vector<std::string>{"0", "1", "3", "4"}));
}

TEST_F(SpoolBackFillTest, HoursWhoseMinuteRowsCameLateGetTheirSumsAgainOnceTheBackFillEnds)
{
    // The controller's context is the core it is made with: the new one, not the one Restart ends.
    Restart();
    core_->SetUnit(UNIT_PUF, std::make_unique<TPUF_control>(*core_, folder_ + "puf.INI"));
    // The hour's row as it was built before the outage's rows arrived.
    db_->Exec("insert into hoursum (RecMoment, VF1) values ('2025-06-01 10:00:00', 100)");
    GoDown();
    for (int m = 1; m <= 3; ++m)
        ASSERT_TRUE(core_->Push_MySQL_cmd("INSERT into paf_data (RecMoment, RVF1) VALUES( '" + Minute(m) + "', " +
                                          std::to_string(1 << m) + ")"));
    ASSERT_TRUE(core_->Push_MySQL_cmd("UPDATE paf_data\r\n SET RVF1=1 where RecMoment='" + Minute(3) + "'"));
    ComeBack();
    // Nothing is rebuilt while the back-fill still runs.
    core_->TimerHourUpdateTimer();
    EXPECT_EQ(db_->Rows("select VF1 from hoursum where RecMoment='2025-06-01 10:00:00'"),
              std::vector<std::string>{"100"});
    ASSERT_TRUE(BackFillToTheEnd());
    core_->TimerHourUpdateTimer();
    EXPECT_EQ(db_->Rows("select VF1 from hoursum where RecMoment='2025-06-01 10:00:00'"),
              std::vector<std::string>{"7"}); // (2 + 4 + 1) times the factor, 1 without a setup row
}

} // namespace
} // namespace orvex::test
