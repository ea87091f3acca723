#pragma once
// The six plant units, written once: the index the service gives each, the name its line,
// settings file and simulated panel go by, its minute table, its captions, its ASCII link and
// its status label. The service, the tools and the simulator read them here; the scripts read
// the same table through "orvex-settings units".

#include <array>
#include <string>

namespace orvex {

// Object indexes of the plant units.
enum UnitIndex : int { UNIT_PUF = 0, UNIT_PUO1, UNIT_PUO2, UNIT_PUO3, UNIT_PUG, UNIT_PKN, UNIT_COUNT };

struct PlantUnit {
    UnitIndex Index;
    const char* Name;         // "puf": the line, the simulated panel, the UNIT of orvex-settings
    const char* SettingsFile; // in the program folder
    const char* Table;        // the minute records
    const char* Caption;      // as the operator pages' choice lists show it
    const char* ShortCaption; // as the status grid shows it
    const char* Link;         // the main window's ASCII link; empty for the flotation (Modbus)
    const char* Label;        // unit="..." in the status file
};

inline constexpr std::array<PlantUnit, UNIT_COUNT> kPlantUnits{{
    {UNIT_PUF, "puf", "puf.INI", "paf_data", "Пульт флотации", "ПУФ", "", "PUF"},
    {UNIT_PUO1, "puo1", "puo1.INI", "pu1", "Пульт управления отсадочной машиной №1", "ПУ ОМ №1", "AsciiLink_PUO1",
     "PUO1"},
    {UNIT_PUO2, "puo2", "puo2.INI", "pu2", "Пульт управления отсадочной машиной №2", "ПУ ОМ №2", "AsciiLink_PUO2",
     "PUO2"},
    {UNIT_PUO3, "puo3", "puo3.INI", "pu3", "Пульт управления отсадочной машиной №3", "ПУ ОМ №3", "AsciiLink_PUO3",
     "PUO3"},
    {UNIT_PUG, "pug", "pug.INI", "pug", "Пульт управления гидросайзером", "ПУ ГС", "AsciiLink_PUG", "PUG"},
    {UNIT_PKN, "pkn", "pkn.INI", "pkn", "Пульт контроля нагрузки на конвейерах", "ПКН", "AsciiLink_PKN", "PKN"},
}};

// The jig of number 1 to 3 (PUO_index of its settings), or nullptr.
const PlantUnit* JigUnit(int number);

// The unit named name ("puf" ... "pkn", exactly), or nullptr.
const PlantUnit* FindPlantUnit(const std::string& name);

// The names in object index order, separated by sep: "puf puo1 puo2 puo3 pug pkn".
std::string PlantUnitNames(const std::string& sep);

// The table for scripts: one line per unit in object index order, its fields separated by a
// tab: Name, SettingsFile, Table, Label, Link ("-" for none), Caption. The order of the fields
// stays; new ones go at the end.
std::string PlantUnitsTable();

} // namespace orvex
