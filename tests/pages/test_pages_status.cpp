// The 250 ms refresh: status grid, tray image and hint, button states and the equipment state
// view, with a running flotation controller (Modbus slave on a pty) and the private MariaDB.

#include "CalibrationEditor.h"
#include "CoreFixture.h"
#include "DateTime.h"
#include "ModbusSlave.h"
#include "Puf_ctrl.h"
#include "Puo_ctrl.h"
#include "StatusRefresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace orvex;
using namespace orvex::test;
using namespace std::chrono_literals;

namespace {

class RecordingView final : public StatusView {
public:
    void SetDoserButtonsEnabled(bool enabled) override
    {
        doserEnabled = enabled;
        ++buttonUpdates;
    }
    void SetCalibrationButtonsEnabled(bool enabled) override { calibrationEnabled = enabled; }
    bool SetTrayImage(int image) override
    {
        ++trayCalls;
        trayImage = image;
        return trayWorks;
    }
    bool SetTrayHint(const std::string& text) override
    {
        ++trayCalls;
        hint = text;
        return trayWorks;
    }
    void SetStatusRow(int unit, const std::string& state, int32_t cycles, int32_t errors) override
    {
        states.at(unit) = state;
        counters.at(unit) = {cycles, errors};
        if (onRow)
            onRow();
    }
    int ChosenStateUnit() const override { return chosen; }
    void ShowEquipmentState(const std::vector<StateField>& shown) override
    {
        fields = shown;
        ++stateShows;
    }

    bool doserEnabled = false;
    bool calibrationEnabled = false;
    int buttonUpdates = 0;
    int trayImage = -1;
    int trayCalls = 0;
    bool trayWorks = true;
    std::string hint;
    std::array<std::string, 6> states;
    std::array<std::pair<int32_t, int32_t>, 6> counters{};
    std::function<void()> onRow;
    int chosen = -1;
    std::vector<StateField> fields;
    int stateShows = 0;
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class Status : public CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(slave_.Ready());
        auto puf = std::make_unique<TPUF_control>(folder_ + "puf.INI", *core_);
        puf->SetPortName(slave_.Path());
        puf_ = puf.get();
        core_->Controllers[UNIT_PUF] = std::move(puf);
        for (int i = UNIT_PUO1; i < UNIT_COUNT; ++i)
            core_->Controllers[i] = std::make_unique<TPUO_control>(*core_, folder_ + "u" + std::to_string(i) + ".INI");
        // 16.12.2025 10:30:00, a second divisible by 5 and even
        clock_.SetNow(EncodeDateTime(2025, 12, 16, 10, 30, 0, 0));
        editorHolder_ = std::make_unique<CalibrationEditor>(*core_, std::function<void()>{});
        refreshHolder_ = std::make_unique<StatusRefresh>(*core_, *editorHolder_, view_);
    }
    void TearDown() override
    {
        if (puf_)
            puf_->StopReceive();
        CoreFixture::TearDown();
    }
    std::vector<std::string> EventTexts()
    {
        std::vector<std::string> texts;
        for (const auto& e : TakeEvents())
            texts.push_back(e.text);
        return texts;
    }

    ModbusSlave slave_;
    TPUF_control* puf_ = nullptr;
    RecordingView view_;
    std::unique_ptr<CalibrationEditor> editorHolder_;
    std::unique_ptr<StatusRefresh> refreshHolder_;
};

TEST_F(Status, StartedUnitShownActiveOnTheNextTickAndTheTrayAlternates)
{
    refreshHolder_->TimerUpdateTimer();
    EXPECT_EQ(view_.states[UNIT_PUF], "Пауза");
    EXPECT_EQ(view_.trayImage, StatusRefresh::kTrayStopped);

    ASSERT_TRUE(puf_->StartReceive());
    ASSERT_TRUE(WaitFor([&] { return puf_->Running.load(); }, 250ms));
    refreshHolder_->TimerUpdateTimer();
    EXPECT_EQ(view_.states[UNIT_PUF], "Активен");
    EXPECT_EQ(view_.states[UNIT_PUO1], "Пауза");
    EXPECT_EQ(view_.trayImage, StatusRefresh::kTrayEven);
    EXPECT_EQ(view_.hint, "Служба ORVEX\n\rПУФ: Активен  ПУ ОМ №1: Пауза  ПУ ОМ №2: Пауза\n\r"
                          "ПУ ОМ №3: Пауза  ПУ ГС: Пауза  ПКН: Пауза");
    clock_.AdvanceMs(1000);
    refreshHolder_->TimerUpdateTimer();
    EXPECT_EQ(view_.trayImage, StatusRefresh::kTrayOdd);

    puf_->CycleCounter = 41;
    puf_->ErrorCount = 3;
    ASSERT_TRUE(puf_->StopReceive());
    refreshHolder_->TimerUpdateTimer();
    EXPECT_EQ(view_.states[UNIT_PUF], "Пауза");
    EXPECT_EQ(view_.counters[UNIT_PUF], (std::pair<int32_t, int32_t>{41, 3}));
    EXPECT_EQ(view_.trayImage, StatusRefresh::kTrayStopped);
}

TEST_F(Status, HintOnlyEveryFifthSecondAndOnlyWithAllUnits)
{
    clock_.AdvanceMs(1000);
    refreshHolder_->TimerUpdateTimer();
    EXPECT_TRUE(view_.hint.empty());
    clock_.AdvanceMs(4000);
    refreshHolder_->TimerUpdateTimer();
    EXPECT_FALSE(view_.hint.empty());

    view_.hint.clear();
    view_.states = {};
    core_->Controllers[UNIT_PKN].reset();
    refreshHolder_->TimerUpdateTimer();
    EXPECT_TRUE(view_.hint.empty());
    EXPECT_TRUE(view_.states[UNIT_PUF].empty());
}

TEST_F(Status, TrayFailureReportedOnceAndTheTrayLeftAlone)
{
    view_.trayWorks = false;
    refreshHolder_->TimerUpdateTimer();
    EXPECT_TRUE(refreshHolder_->TrayFailed);
    const int calls = view_.trayCalls;
    clock_.AdvanceMs(5000);
    refreshHolder_->TimerUpdateTimer();
    refreshHolder_->TimerUpdateTimer();
    EXPECT_EQ(view_.trayCalls, calls);
    EXPECT_EQ(EventTexts(), std::vector<std::string>{"Ошибка обновления значка в панели задач"});
    EXPECT_EQ(view_.states[UNIT_PUO3], "Пауза"); // the grid goes on
}

TEST_F(Status, ButtonsFollowTheConnectionAndTheLoadedSignal)
{
    refreshHolder_->TimerUpdateTimer();
    EXPECT_FALSE(view_.doserEnabled);
    EXPECT_FALSE(view_.calibrationEnabled);
    Connect();
    editorHolder_->ComboBoxObjectNameChange(UNIT_PUO1);
    editorHolder_->ComboBoxSignalNameChange(0);
    refreshHolder_->TimerUpdateTimer();
    EXPECT_TRUE(view_.doserEnabled);
    EXPECT_TRUE(view_.calibrationEnabled);
}

TEST_F(Status, TickDuringATickDoesNothing)
{
    view_.onRow = [&] { refreshHolder_->TimerUpdateTimer(); };
    refreshHolder_->TimerUpdateTimer();
    EXPECT_EQ(view_.buttonUpdates, 1);
    view_.onRow = nullptr;
    refreshHolder_->TimerUpdateTimer();
    EXPECT_EQ(view_.buttonUpdates, 2);
}

TEST_F(Status, EquipmentStateQueriedOnlyWithAChosenUnitAndAConnection)
{
    view_.chosen = UNIT_PUO1;
    refreshHolder_->TimerUpdateTimer(); // not connected
    EXPECT_EQ(refreshHolder_->StateQueries, 0);
    Connect();
    view_.chosen = -1;
    refreshHolder_->TimerUpdateTimer();
    EXPECT_EQ(refreshHolder_->StateQueries, 0);
    EXPECT_EQ(view_.stateShows, 0);

    db_->Exec("update pu1_state set RecMoment='2009-03-07 14:05:09', TPST_1=1234567.891, TPST_2=-0.5, TPST_3=NULL");
    view_.chosen = UNIT_PUO1;
    refreshHolder_->TimerUpdateTimer();
    EXPECT_EQ(refreshHolder_->StateQueries, 1);
    ASSERT_GE(view_.fields.size(), 4u);
    EXPECT_EQ(view_.fields[0].Name, "Дата, время");
    EXPECT_EQ(view_.fields[0].Value, "03.07.2009 14:05:09");
    EXPECT_EQ(view_.fields[1].Name, "TPST_1");
    EXPECT_EQ(view_.fields[1].Value, "1 234 567.89");
    EXPECT_EQ(view_.fields[2].Value, "-0.50");
    EXPECT_EQ(view_.fields[3].Value, "");
    EXPECT_EQ(view_.fields.size(), db_->Rows("show fields from pu1_state").size());
    EXPECT_TRUE(EventTexts().empty());
}

TEST_F(Status, FreshStateRowOfNullsShowsEmptyCells)
{
    Connect();
    db_->Exec("update pkn_state set RecMoment=NULL");
    view_.chosen = UNIT_PKN;
    refreshHolder_->TimerUpdateTimer();
    ASSERT_FALSE(view_.fields.empty());
    for (const auto& field : view_.fields)
        EXPECT_EQ(field.Value, "") << field.Name;
    EXPECT_TRUE(EventTexts().empty());
}

TEST_F(Status, FailedStateQueryReportedWithItsPlace)
{
    Connect();
    db_->Exec("rename table pu2_state to pu2_state_away");
    view_.chosen = UNIT_PUO2;
    refreshHolder_->TimerUpdateTimer();
    db_->Exec("rename table pu2_state_away to pu2_state");
    EXPECT_EQ(EventTexts(), std::vector<std::string>{"Ошибка в TimerUpdateTimer (4)."});
    EXPECT_EQ(notifier_.Beeps(), 1);
    EXPECT_EQ(view_.stateShows, 0);
}

TEST(StateValues, FormatsOfTheStateView)
{
    struct Case {
        const char* field;
        SqlVariant value;
        bool ok;
        const char* shown;
    } cases[] = {
        {"RecMoment", "2009-03-07 14:05:09", true, "03.07.2009 14:05:09"},
        {"recmoment", "2025-12-31 23:59:59", true, "12.31.2025 23:59:59"},
        {"RecMoment", std::nullopt, true, ""},
        {"RecMoment", "yesterday", false, ""},
        {"RVF1", "0", true, "0.00"},
        {"RVF1", "999.999", true, "1 000.00"},
        {"RVF1", "-1234.5", true, "-1 234.50"},
        {"RVF1", "12345678901", true, "12 345 678 901.00"},
        {"RVF1", std::nullopt, true, ""},
        {"RVF1", "abc", false, ""},
    };
    for (const auto& c : cases) {
        std::string shown = "old";
        EXPECT_EQ(FormatStateValue(c.field, c.value, shown), c.ok) << c.value.value_or("NULL");
        if (c.ok) {
            EXPECT_EQ(shown, c.shown) << c.value.value_or("NULL");
        }
    }
    EXPECT_STREQ(StateTableName(0), "last_state");
    EXPECT_STREQ(StateTableName(5), "pkn_state");
    EXPECT_EQ(StateTableName(6), nullptr);
    EXPECT_EQ(StateTableName(-1), nullptr);
}

} // namespace
