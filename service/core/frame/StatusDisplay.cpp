#include "StatusDisplay.h"

#include "DateTime.h"
#include "UnitController.h"
#include "Utils.h"

namespace orvex {

namespace {

constexpr int kHintEverySeconds = 5;
constexpr int kUnitsPerLine = 3;
const char* const kLineBreak = "\n\r";

bool AnyRunning(const UnitArray& units)
{
    for (const UnitController* unit : units)
        if (unit != nullptr && unit->Running)
            return true;
    return false;
}

} // namespace

int TrayImageIndex(const UnitArray& units, TDateTime now)
{
    if (!AnyRunning(units))
        return 0;
    return DecodeDateTime(now).Second % 2 == 1 ? 2 : 1;
}

bool StatusHintDue(TDateTime now) { return DecodeDateTime(now).Second % kHintEverySeconds == 0; }

bool BuildServiceStatus(const UnitArray& units, ServiceStatus& status)
{
    for (const UnitController* unit : units)
        if (unit == nullptr)
            return false;
    const auto& names = UnitShortNames();
    std::string text = std::string("Служба ORVEX") + kLineBreak;
    for (size_t r = 0; r < units.size(); ++r) {
        UnitStatusRow& row = status.Rows[r];
        row.State = units[r]->Running ? "Активен" : "Пауза";
        row.CycleCounter = units[r]->CycleCounter;
        row.ErrorCount = units[r]->ErrorCount;
        if (r > 0)
            text += r % kUnitsPerLine != 0 ? "  " : kLineBreak;
        text += names[r] + ": " + row.State;
    }
    status.Text = std::move(text);
    return true;
}

} // namespace orvex
