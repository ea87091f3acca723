// The spool against the private MariaDB: an outage keeps every row and the back-fill writes them
// in order ahead of live statements; a kill between the commit and the position doubles nothing;
// a damaged segment loses only what is damaged; late hours get their hourly sums again.

#include "CoreFixture.h"

#include "Puf_ctrl.h"

#include <cstdio>
#include <fstream>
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
        for (int tick = 0; tick < 1000 && (core_->StatementSpool().Active() || core_->CommandQueueCount() > 0); ++tick)
            core_->TimerMySQL_workTimer();
        return !core_->StatementSpool().Active();
    }
    // A core started afresh on the same folder, as after a kill.
    void Restart(std::unique_ptr<UnitController> flotation = std::make_unique<MinimalFlotation>())
    {
        core_.reset();
        core_ = std::make_unique<ServiceCore>(clock_, db_->Name(), folder_, events_);
        core_->Settings.HostName = TestDatabase::Host();
        core_->Settings.Login = TestDatabase::User();
        core_->Settings.Password = TestDatabase::Password();
        core_->Controllers[UNIT_PUF] = std::move(flotation);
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
    std::string SpoolFolder() const { return folder_ + ServiceCore::kSpoolFolder + "/"; }
};

TEST_F(SpoolBackFillTest, AnOutageKeepsEveryRowAndTheBackFillWritesItAheadOfLiveStatements)
{
    GoDown();
    for (int m = 0; m < 5; ++m) {
        ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(m, m * 10)));
        ASSERT_TRUE(core_->Push_MySQL_cmd(Update(m, m * 10 + 1)));
        ASSERT_TRUE(core_->Push_MySQL_cmd(Update(m, m * 10 + 2)));
        ASSERT_TRUE(core_->Push_MySQL_cmd("UPDATE pu1_state\n\rSET RecMoment='" + Minute(m) + "', TIN=" + std::to_string(m)));
        ASSERT_TRUE(core_->Add_log_record("journal " + std::to_string(m), "kind", 0, "pu1"));
    }
    EXPECT_EQ(core_->CommandQueueCount(), 0);
    EXPECT_EQ(core_->RefusedPushCount(), 0);
    EXPECT_TRUE(core_->StatementSpool().Active());
    EXPECT_GE(core_->StatementSpool().Depth(), 20);
    EXPECT_DOUBLE_EQ(core_->StatementSpool().OldestMoment(), clock_.Now());

    ComeBack();
    core_->TimerMySQL_workTimer();
    // Live while the back-fill runs: behind the spool, so it is the row's last word.
    ASSERT_TRUE(core_->Push_MySQL_cmd(Update(4, 999)));
    EXPECT_EQ(core_->CommandQueueCount(), 0);
    ASSERT_TRUE(BackFillToTheEnd());

    EXPECT_EQ(db_->Rows("select TIN from pu1 order by RecMoment"),
              (std::vector<std::string>{"2", "12", "22", "32", "999"}));
    EXPECT_EQ(db_->Rows("select TIN from pu1_state"), std::vector<std::string>{"4"});
    EXPECT_EQ(db_->Rows("select MessageText from control_log order by Id"),
              (std::vector<std::string>{"journal 0", "journal 1", "journal 2", "journal 3", "journal 4"}));
    EXPECT_EQ(core_->StatementSpool().Depth(), 0);
    EXPECT_GE(core_->ProcessedCommandCount, 16);
    const auto events = EventTexts();
    EXPECT_TRUE(Has(events, "--> База данных не принимает команды: запись в буфер SPOOL <---"));
    EXPECT_TRUE(Has(events, "--> Буфер SPOOL записан в базу данных, команд: "));
    EXPECT_FALSE(Has(events, "*** SQL error"));
    // Inactive again: the next statement takes the queue.
    ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(30, 1)));
    EXPECT_EQ(core_->CommandQueueCount(), 1);
}

TEST_F(SpoolBackFillTest, KilledAfterACommitBeforeThePositionReachedTheDiskNothingIsDoubled)
{
    GoDown();
    constexpr int kMinutes = 150;  // more than one chunk: rows, their UPDATEs and journal rows
    for (int m = 0; m < kMinutes; ++m) {
        ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(m, m)));
        ASSERT_TRUE(core_->Push_MySQL_cmd(Update(m, m + 1000)));
        if (m % 10 == 0) {
            ASSERT_TRUE(core_->Add_log_record("journal " + std::to_string(m), "kind", 0, "pu1"));
        }
    }
    ASSERT_TRUE(core_->StatementSpool().FlushNow());
    const std::string position = SpoolFolder() + "position";
    const bool hadPosition = fs::exists(position);

    ComeBack();
    core_->TimerMySQL_workTimer();  // one chunk, committed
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
    EXPECT_EQ(*db_->Scalar("select count(*) from pu1 where TIN = 1000 + (hour(RecMoment) - 10) * 60 + minute(RecMoment)"),
              std::to_string(kMinutes));
    EXPECT_EQ(db_->Count("control_log"), kMinutes / 10);
    EXPECT_EQ(*db_->Scalar("select count(distinct MessageText) from control_log"), std::to_string(kMinutes / 10));
    const auto events = EventTexts();
    // The INSERTs of rows already written met their duplicate keys: written, not errors.
    EXPECT_FALSE(Has(events, "*** SQL error"));
}

TEST_F(SpoolBackFillTest, ADamagedSegmentIsReportedAndWhatIsReadableIsWritten)
{
    GoDown();
    for (int m = 0; m < 5; ++m)
        ASSERT_TRUE(core_->Push_MySQL_cmd(Insert(m, m)));
    Restart();  // closing writes the spool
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
    EXPECT_EQ(core_->StatementSpool().Depth(), 4);
    Connect();
    ASSERT_TRUE(BackFillToTheEnd());
    EXPECT_EQ(db_->Rows("select TIN from pu1 order by RecMoment"), (std::vector<std::string>{"0", "1", "3", "4"}));
}

TEST_F(SpoolBackFillTest, HoursWhoseMinuteRowsCameLateGetTheirSumsAgainOnceTheBackFillEnds)
{
    // Made after the restart: its context is the new core, not the one the restart destroys.
    Restart();
    core_->Controllers[UNIT_PUF] = std::make_unique<TPUF_control>(folder_ + "puf.INI", *core_);
    // The hour's row as it was built before the outage's rows arrived.
    db_->Exec("insert into hoursum (RecMoment, VF1) values ('2025-06-01 10:00:00', 100)");
    GoDown();
    for (int m = 1; m <= 3; ++m)
        ASSERT_TRUE(core_->Push_MySQL_cmd("INSERT into paf_data (RecMoment, RVF1) VALUES( '" + Minute(m) + "', " +
                                          std::to_string(1 << m) + ")"));
    ASSERT_TRUE(core_->Push_MySQL_cmd("UPDATE paf_data\r\n SET RVF1=1 where RecMoment='" + Minute(3) + "'"));
    ComeBack();
    // Nothing is rebuilt while the back-fill still runs.
    TimerHourUpdateTimer(*core_);
    EXPECT_EQ(db_->Rows("select VF1 from hoursum where RecMoment='2025-06-01 10:00:00'"),
              std::vector<std::string>{"100"});
    ASSERT_TRUE(BackFillToTheEnd());
    TimerHourUpdateTimer(*core_);
    EXPECT_EQ(db_->Rows("select VF1 from hoursum where RecMoment='2025-06-01 10:00:00'"),
              std::vector<std::string>{"7"});  // (2 + 4 + 1) times the factor, 1 without a setup row
}

} // namespace
} // namespace orvex::test
