// The pages' share of the 250 ms refresh: button states and the equipment state view, on the
// private MariaDB.

#include "CalibrationEditor.h"
#include "CoreFixture.h"
#include "PageRefresh.h"
#include "Puo_ctrl.h"

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

// Fixture giving each test a core with a TPUO_control for UNIT_PUO1, read from puo1.INI in the
// test folder, and a calibration editor over that core, so a unit and its signals can be picked.
class Refresh : public CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        // When the base fixture skipped the test, no unit or editor is created.
        if (IsSkipped())
            return;
        core_->SetUnit(UNIT_PUO1, std::make_unique<TPUO_control>(*core_, folder_ + "puo1.INI"));
        // The editor is given an empty callback, so nothing else reacts to its changes here.
        editor_ = std::make_unique<CalibrationEditor>(*core_, std::function<void()>{});
    }

    // Selects the core's own session has run so far.
    long SessionSelects()
    {
        SqlResult result;
        EXPECT_EQ(core_->WorkConnection().Select("show session status like 'Com_select'", result), SqlStatus::Ok);
        // Column 1 of the first row is the counter; a missing row or a NULL value gives -1.
        // Reading it before and after a tick shows how many selects that tick cost.
        return result.Rows.empty() ? -1 : std::stol(result.Rows[0][1].value_or("-1"));
    }

    bool Tick(int chosen)
    {
        // Returns UpdateEquipmentState's own result. The show callback keeps the last fields shown
        // and counts its calls, so a tick that queried but showed nothing can be told apart from
        // one that did neither.
        return UpdateEquipmentState(*core_, chosen, [this](const std::vector<StateField>& shown) {
            fields_ = shown;
            ++shows_;
        });
    }

    std::vector<std::string> EventTexts()
    {
        std::vector<std::string> texts;
        // Only the text of each event taken is kept, in the order the events are given.
        for (const auto& e : TakeEvents())
            texts.push_back(e.text);
        return texts;
    }

    std::unique_ptr<CalibrationEditor> editor_;
    std::vector<StateField> fields_;
    int shows_ = 0;
};

TEST_F(Refresh, ButtonsFollowTheConnectionAndTheLoadedSignal)
{
    // Starts as (true, true) so that a call that never invokes show fails the first check. The
    // pair is (doser, calibration). Trace: disconnected gives (false, false); connected gives
    // (true, false); choosing the unit and then signal 0 enables calibration; choosing the unit
    // again clears the signal choice and turns calibration off.
    std::pair<bool, bool> shown{true, true};
    auto show = [&](bool doser, bool calibration) { shown = {doser, calibration}; };
    UpdatePageButtons(*core_, *editor_, show);
    EXPECT_EQ(shown, std::make_pair(false, false));
    Connect();
    UpdatePageButtons(*core_, *editor_, show);
    EXPECT_EQ(shown, std::make_pair(true, false));
    editor_->ComboBoxObjectNameChange(UNIT_PUO1);
    editor_->ComboBoxSignalNameChange(0);
    UpdatePageButtons(*core_, *editor_, show);
    EXPECT_EQ(shown, std::make_pair(true, true));
    editor_->ComboBoxObjectNameChange(UNIT_PUO1);
    UpdatePageButtons(*core_, *editor_, show);
    EXPECT_EQ(shown, std::make_pair(true, false));
}

TEST_F(Refresh, NoStateQueryWithoutAChosenUnitOrAConnection)
{
    // Without a connection the tick returns false even though a unit is chosen.
    EXPECT_FALSE(Tick(UNIT_PUO1)); // not connected
    Connect();
    const long before = SessionSelects();
    // Unit -1 means none is chosen: the tick returns false, runs no select and never calls show.
    EXPECT_FALSE(Tick(-1));
    EXPECT_EQ(SessionSelects(), before);
    EXPECT_EQ(shows_, 0);
    // A chosen unit on a connection costs exactly one select per tick and one show.
    EXPECT_TRUE(Tick(UNIT_PUO1));
    EXPECT_EQ(SessionSelects(), before + 1);
    EXPECT_EQ(shows_, 1);
}

TEST_F(Refresh, StateRowShownWithMonthFirstAndGroupedNumbers)
{
    Connect();
    // A known moment, a value that needs grouping and rounding, a negative value and a NULL, one
    // per column.
    db_->Exec("update pu1_state set RecMoment='2009-03-07 14:05:09', TPST_1=1234567.891, TPST_2=-0.5, TPST_3=NULL");
    ASSERT_TRUE(Tick(UNIT_PUO1));
    // One field is shown per column of the state table. The first field is the moment column under
    // its display name.
    ASSERT_EQ(fields_.size(), db_->Rows("show fields from pu1_state").size());
    EXPECT_EQ(fields_[0].Name, "Дата, время");
    EXPECT_EQ(fields_[0].Value, "03.07.2009 14:05:09");
    EXPECT_EQ(fields_[1].Name, "TPST_1");
    // Values are rounded to two decimals, with spaces between thousands: 1234567.891 becomes "1
    // 234 567.89".
    EXPECT_EQ(fields_[1].Value, "1 234 567.89");
    EXPECT_EQ(fields_[2].Value, "-0.50");
    EXPECT_EQ(fields_[3].Value, "");
    EXPECT_TRUE(EventTexts().empty());
}

TEST_F(Refresh, FreshStateRowOfNullsAndAnEmptyTableShowEmptyCells)
{
    Connect();
    // Covers a row whose moment is NULL and a table with no rows. In both cases the tick still
    // returns true, every cell is empty and no event is raised.
    db_->Exec("update pkn_state set RecMoment=NULL");
    db_->Exec("delete from pug_state");
    for (int unit : {UNIT_PKN, UNIT_PUG}) {
        ASSERT_TRUE(Tick(unit));
        ASSERT_FALSE(fields_.empty());
        for (const auto& field : fields_)
            EXPECT_EQ(field.Value, "") << unit << " " << field.Name;
    }
    EXPECT_TRUE(EventTexts().empty());
}

TEST_F(Refresh, FailedStateQueryReportedWithItsPlace)
{
    Connect();
    // Without its table the state query fails. The tick still returns true because a query was
    // made. The table is renamed back before the checks so that a failed check cannot leave it
    // missing.
    db_->Exec("rename table pu2_state to pu2_state_away");
    EXPECT_TRUE(Tick(UNIT_PUO2));
    db_->Exec("rename table pu2_state_away to pu2_state");
    // The failure gives one event with place code 4 and one beep, and nothing is shown.
    EXPECT_EQ(EventTexts(), std::vector<std::string>{"Ошибка в TimerUpdateTimer (4)."});
    EXPECT_EQ(notifier_.Beeps(), 1);
    EXPECT_EQ(shows_, 0);
}

TEST(StateValues, FormatsOfTheStateView)
{
    // Each case gives a field name, a value, whether formatting succeeds, and the text expected on
    // success. The moment column is matched without regard to case.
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
        // Starts as "old" so a successful case must overwrite it. What a failing case leaves in it
        // is not checked.
        std::string shown = "old";
        EXPECT_EQ(FormatStateValue(c.field, c.value, shown), c.ok) << c.value.value_or("NULL");
        if (c.ok) {
            EXPECT_EQ(shown, c.shown) << c.value.value_or("NULL");
        }
    }
    // Unit indices 0 to 5 name state tables. Indices outside that range give nullptr.
    EXPECT_STREQ(StateTableName(0), "last_state");
    EXPECT_STREQ(StateTableName(5), "pkn_state");
    EXPECT_EQ(StateTableName(6), nullptr);
    EXPECT_EQ(StateTableName(-1), nullptr);
}

} // namespace
