// What the unit controller frame gives every ASCII unit (jig, hydrosizer, conveyor weigher),
// checked once per unit against a scripted panel on a pty: a refused minute insert is tried
// again in the next cycle, and a port that cannot be opened ends the run with the unit's
// message.

#include "Pkn_ctrl.h"
#include "Pug_ctrl.h"
#include "Puo_ctrl.h"
#include "TempFolder.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orvex::test {
namespace {

// One row per unit: the link name its panel registers under, the table its minute rows go to, the
// event text that comes before the port path when the port cannot open, and a factory that builds
// the unit from a settings path.
struct UnitCase {
    const char* name;
    const char* linkName;
    const char* table;
    const char* portFailure; // the event before the port name
    std::function<std::unique_ptr<AsciiUnitControl>(FakeServiceContext&, const std::string& ini)> make;
};

// Each factory returns the concrete controller behind the common AsciiUnitControl interface, so
// both tests run the same steps on all three units.
const UnitCase kUnits[] = {
    {"Jig", "AsciiLink_PUO1", "pu1", "Поток связи c ПУО №1: Не могу подключить порт ",
     [](FakeServiceContext& context, const std::string& ini) { return std::make_unique<TPUO_control>(context, ini); }},
    {"Hydrosizer", "AsciiLink_PUG", "pug", "Поток связи c ПУ ГС: Не могу подключить порт ",
     [](FakeServiceContext& context, const std::string& ini) { return std::make_unique<TPUG_control>(context, ini); }},
    {"Weigher", "AsciiLink_PKN", "pkn", "Поток связи c ПКН: Не могу подключить порт ",
     [](FakeServiceContext& context, const std::string& ini) { return std::make_unique<TPKN_control>(context, ini); }},
};

class UnitFrameTest : public ::testing::TestWithParam<UnitCase> {
protected:
    void SetUp() override
    {
        // Drains events left by earlier tests, so the TakeEvents checks see only this test's
        // events; 10:15:30 puts the first cycle in the 10:15:00 minute.
        TakeEvents();
        context.clock.SetNow(At(10, 15, 30));
        unit = GetParam().make(context, folder.File("unit.INI"));
        unit->SetPortName(panel.peer.Path());
    }

    TempFolder folder;
    FakeServiceContext context;
    // Declared after context because members are built in declaration order and the panel is built
    // on the context.
    PanelOnPty panel{context, GetParam().linkName};
    std::unique_ptr<AsciiUnitControl> unit;
};

TEST_P(UnitFrameTest, RefusedMinuteInsertIsRetriedNextCycle)
{
    const std::string insert = std::string("INSERT INTO ") + GetParam().table + " ";
    ASSERT_TRUE(unit->SetUpRun());
    context.RefusePushes(1, "INSERT");
    unit->PollOnce();
    ASSERT_EQ(context.Refused().size(), 1u);
    EXPECT_EQ(context.Refused()[0].rfind(insert, 0), 0u) << context.Refused()[0];
    // A refused INSERT leaves no minute recorded, which is what makes the next cycle insert again
    // instead of updating.
    EXPECT_EQ(unit->LastMinute(), "");

    context.clock.SetNow(At(10, 15, 31));
    unit->PollOnce();
    const auto statements = context.Statements();
    ASSERT_FALSE(statements.empty());
    EXPECT_EQ(statements.back().rfind(insert, 0), 0u) << statements.back();
    EXPECT_NE(statements.back().find("'2026-12-16 10:15:00'"), std::string::npos) << statements.back();
    // The refused push is not among the recorded statements, so exactly one INSERT in the list
    // shows the retry wrote the row once.
    int inserts = 0;
    for (const auto& statement : statements)
        inserts += statement.rfind("INSERT", 0) == 0;
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(unit->LastMinute(), "2026-12-16 10:15:00");
    EXPECT_EQ(unit->ErrorCount, 0);
}

TEST_P(UnitFrameTest, PortThatCannotOpenEndsTheRunWithItsMessage)
{
    unit->SetPortName(folder.File("no-such-port"));
    EXPECT_FALSE(unit->SetUpRun());
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{GetParam().portFailure + folder.File("no-such-port")});
    EXPECT_TRUE(context.Statements().empty());
}

// Names each instance after the row's name, so a failure reads as
// RefusedMinuteInsertIsRetriedNextCycle/Jig and so on.
INSTANTIATE_TEST_SUITE_P(Units, UnitFrameTest, ::testing::ValuesIn(kUnits),
                         [](const ::testing::TestParamInfo<UnitCase>& unitCase) { return unitCase.param.name; });

} // namespace
} // namespace orvex::test
