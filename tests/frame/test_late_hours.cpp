// Hours whose flotation minute rows came late through the spool owe their hoursum rows a
// rebuild; the list of them outlives the process, so a restart between the back-fill and the
// rebuild still brings every hour's sums right. An hour that keeps failing names itself and is
// tried again after a growing pause.

#include "CoreFixture.h"

#include "EventReader.h"
#include "Puf_ctrl.h"
#include "TempFolder.h"

#include <algorithm>
#include <cstdio>

namespace orvex::test {
namespace {

// Minute m counted from 10:00 of one day, far from the fake clock's own hours.
std::string Minute(int m)
{
    char text[32];
    std::snprintf(text, sizeof text, "2025-06-01 %02d:%02d:00", 10 + m / 60, m % 60);
    return text;
}

class LateHoursTest : public CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        if (!Ready())
            return;
        NewCore();
    }
    // A core started afresh on the same folder and database, as after a close or a kill.
    void NewCore()
    {
        core_.reset();
        core_ = std::make_unique<ServiceCore>(clock_, db_->Name(), folder_, events_);
        core_->MutableSettings().HostName = TestDatabase::Host();
        core_->MutableSettings().Login = TestDatabase::User();
        core_->MutableSettings().Password = TestDatabase::Password();
        core_->SetUnit(UNIT_PUF, std::make_unique<TPUF_control>(*core_, folder_ + "puf.INI"));
    }
    // Minute rows of two hours written while the server is away, then written back.
    void SpoolTwoHoursAndBackFill()
    {
        Unreachable();
        core_->TimerMySQLConnectTimer();
        ASSERT_FALSE(core_->WorkConnected());
        for (int m : {50, 55, 61, 62, 70}) {
            ASSERT_TRUE(core_->Push_MySQL_cmd("INSERT into paf_data (RecMoment, RVF1) VALUES( '" + Minute(m) + "', " +
                                              std::to_string(m) + ")"));
            ASSERT_TRUE(core_->Push_MySQL_cmd("UPDATE paf_data\r\n SET RVF1=" + std::to_string(m + 100) +
                                              " where RecMoment='" + Minute(m) + "'"));
        }
        Reachable();
        Connect();
        for (int tick = 0; tick < 1000 && core_->Work().StatementSpool().Active(); ++tick)
            core_->TimerMySQL_workTimer();
        ASSERT_FALSE(core_->Work().StatementSpool().Active());
    }
    // hoursum's VF1 of hour 10 and 11, and the SUM of the minute rows of each.
    std::vector<std::string> HourRows()
    {
        return db_->Rows("select RecMoment, VF1 from hoursum where RecMoment like '2025-06-01%' order by RecMoment");
    }
    // The units' events go to the service's one queue, not the core's own.
    static std::vector<std::string> GlobalEvents() { return ::orvex::test::TakeEvents(EventFIFO()); }
    std::string LateFile() const { return folder_ + WorkPipeline::kSpoolFolder + "/" + WorkPipeline::kLateHoursFile; }
};

TEST_F(LateHoursTest, RestartBetweenBackFillAndRebuildStillBuildsEveryLateHour)
{
    // Rows as the reconnect's normal run would have built them from partial minutes.
    db_->Exec("insert into hoursum (RecMoment, VF1) values ('2025-06-01 10:00:00', 100)");
    SpoolTwoHoursAndBackFill();
    EXPECT_EQ(core_->Work().LateHoursPending(), 2u);
    EXPECT_EQ(ReadFileBytes(LateFile()), "2025-06-01 10\n2025-06-01 11\n");

    NewCore();
    EXPECT_EQ(core_->Work().LateHoursPending(), 2u);
    Connect();
    for (int tick = 0; tick < 3; ++tick)
        core_->TimerHourUpdateTimer();
    EXPECT_EQ(HourRows(), (std::vector<std::string>{"2025-06-01 10:00:00|305", "2025-06-01 11:00:00|493"}));
    EXPECT_EQ(db_->Scalar("select SUM(RVF1) from paf_data where RecMoment < '2025-06-01 11:00:00'"), "305");
    EXPECT_EQ(db_->Scalar("select SUM(RVF1) from paf_data where RecMoment >= '2025-06-01 11:00:00'"), "493");
    EXPECT_EQ(core_->Work().LateHoursPending(), 0u);
    EXPECT_EQ(ReadFileBytes(LateFile()), "");

    NewCore();
    EXPECT_EQ(core_->Work().LateHoursPending(), 0u);
}

// A server that refuses for a while (here: no hoursum table) never makes an hour give up: each
// failure names the hour and its attempt, and the hour waits a pause that grows.
TEST_F(LateHoursTest, HourThatKeepsFailingNamesItselfAndIsTriedAgainLater)
{
    SpoolTwoHoursAndBackFill();
    ASSERT_EQ(core_->Work().LateHoursPending(), 2u);
    GlobalEvents();
    db_->Exec("rename table hoursum to hoursum_away");
    // The events that name an hour (each failure also logs its failing statement).
    const auto failNow = [&] {
        for (int tick = 0; tick < 4; ++tick)
            core_->Work().RebuildLateHours(*core_->Flotation());
        std::vector<std::string> named;
        for (const std::string& text : GlobalEvents())
            if (text.rfind("Ошибка обновления интегральной базы данных ПУФ за час ", 0) == 0)
                named.push_back(text);
        return named;
    };
    const auto attempt = [](const char* hour, int n, int pauseSeconds) {
        return std::string("Ошибка обновления интегральной базы данных ПУФ за час ") + hour + " (попытка " +
               std::to_string(n) + "), следующая через " + std::to_string(pauseSeconds) + " с.";
    };
    const auto first = failNow(); // each hour once, then both wait
    EXPECT_EQ(first,
              (std::vector<std::string>{attempt("2025-06-01 10:00", 1, 30), attempt("2025-06-01 11:00", 1, 30)}));
    clock_.AdvanceMs(LateHourSums::kFirstRetryMs - 1);
    EXPECT_EQ(failNow(), std::vector<std::string>{});
    clock_.AdvanceMs(1);
    EXPECT_EQ(failNow(),
              (std::vector<std::string>{attempt("2025-06-01 10:00", 2, 60), attempt("2025-06-01 11:00", 2, 60)}));
    for (int n = 3; n <= 9; ++n) {
        clock_.AdvanceMs(LateHourSums::kLongestRetryMs);
        const int pause =
            static_cast<int>(std::min(LateHourSums::kLongestRetryMs, LateHourSums::kFirstRetryMs << (n - 1)) / 1000);
        EXPECT_EQ(failNow().at(0), attempt("2025-06-01 10:00", n, pause));
    }
    EXPECT_EQ(core_->Work().LateHoursPending(), 2u);
    EXPECT_EQ(ReadFileBytes(LateFile()), "2025-06-01 10\n2025-06-01 11\n");

    db_->Exec("rename table hoursum_away to hoursum");
    clock_.AdvanceMs(LateHourSums::kLongestRetryMs);
    for (int tick = 0; tick < 2; ++tick)
        core_->Work().RebuildLateHours(*core_->Flotation());
    EXPECT_EQ(HourRows(), (std::vector<std::string>{"2025-06-01 10:00:00|305", "2025-06-01 11:00:00|493"}));
    EXPECT_EQ(core_->Work().LateHoursPending(), 0u);
}

TEST_F(LateHoursTest, DamagedListKeepsTheHoursItCanRead)
{
    core_.reset();
    std::filesystem::create_directories(folder_ + WorkPipeline::kSpoolFolder);
    WriteFileBytes(LateFile(), "2025-06-01 10\n2025-13-01 10\nrubbish\n");
    GlobalEvents();
    NewCore();
    EXPECT_EQ(core_->Work().LateHoursPending(), 1u);
    const std::vector<std::string> texts = GlobalEvents();
    EXPECT_TRUE(std::find(texts.begin(), texts.end(),
                          "Список часов для пересчёта " + LateFile() +
                              " повреждён: часы, которые в нём читаются, пересчитываются.") != texts.end());
}

} // namespace
} // namespace orvex::test
