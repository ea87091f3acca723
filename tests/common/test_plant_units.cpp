// The table of the six plant units: what scripts read from "orvex-settings units" and the names
// the settings tool, the simulator and the monitor accept.
#include "PlantUnits.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

TEST(PlantUnits, ScriptTableHasOneTabSeparatedLinePerUnitInIndexOrder)
{
    EXPECT_EQ(PlantUnitsTable(), "puf\tpuf.INI\tpaf_data\tPUF\t-\tПульт флотации\n"
                                 "puo1\tpuo1.INI\tpu1\tPUO1\tAsciiLink_PUO1\tПульт управления отсадочной машиной №1\n"
                                 "puo2\tpuo2.INI\tpu2\tPUO2\tAsciiLink_PUO2\tПульт управления отсадочной машиной №2\n"
                                 "puo3\tpuo3.INI\tpu3\tPUO3\tAsciiLink_PUO3\tПульт управления отсадочной машиной №3\n"
                                 "pug\tpug.INI\tpug\tPUG\tAsciiLink_PUG\tПульт управления гидросайзером\n"
                                 "pkn\tpkn.INI\tpkn\tPKN\tAsciiLink_PKN\tПульт контроля нагрузки на конвейерах\n");
    EXPECT_EQ(PlantUnitNames(" "), "puf puo1 puo2 puo3 pug pkn");
}

TEST(PlantUnits, FindTakesTheExactNameOnly)
{
    struct Case {
        const char* name;
        int index; // -1: no unit
    };
    const Case cases[] = {{"puf", UNIT_PUF}, {"puo2", UNIT_PUO2}, {"pkn", UNIT_PKN}, {"PUF", -1},
                          {"puo", -1},       {"puo1 ", -1},       {"pu1", -1},       {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlantUnit* unit = FindPlantUnit(c.name);
        EXPECT_EQ(unit ? static_cast<int>(unit->Index) : -1, c.index);
    }
}

} // namespace
} // namespace orvex
