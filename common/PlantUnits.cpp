/*
 * Looks plant units up in kPlantUnits and renders their names and fields as text for scripts. A
 * compile-time check requires each entry to sit at the position of its own index, which the direct
 * indexing in JigUnit relies on.
 */
#include "PlantUnits.h"

namespace orvex {

namespace {

constexpr bool InIndexOrder()
{
    for (int i = 0; i < UNIT_COUNT; ++i)
        if (kPlantUnits[i].Index != i)
            return false;
    return true;
}
static_assert(InIndexOrder(), "kPlantUnits is indexed by UnitIndex");

} // namespace

const PlantUnit* JigUnit(int number)
{
    constexpr int kJigs = UNIT_PUO3 - UNIT_PUO1 + 1;
    // Number 2 gives the entry at UNIT_PUO1 + 1, that is puo2; 0 or 4 give nullptr.
    return number >= 1 && number <= kJigs ? &kPlantUnits[UNIT_PUO1 + number - 1] : nullptr;
}

const PlantUnit* FindPlantUnit(const std::string& name)
{
    for (const PlantUnit& unit : kPlantUnits)
        if (name == unit.Name)
            return &unit;
    return nullptr;
}

std::string PlantUnitNames(const std::string& sep)
{
    std::string names;
    for (const PlantUnit& unit : kPlantUnits)
        names += (names.empty() ? "" : sep) + unit.Name;
    return names;
}

std::string PlantUnitsTable()
{
    std::string table;
    for (const PlantUnit& unit : kPlantUnits) {
        // An empty link, as for puf, becomes "-" so that the tab-separated field is never empty.
        const std::string link = *unit.Link ? unit.Link : "-";
        table += std::string(unit.Name) + "\t" + unit.SettingsFile + "\t" + unit.Table + "\t" + unit.Label + "\t" +
                 link + "\t" + unit.Caption + "\n";
    }
    return table;
}

} // namespace orvex
