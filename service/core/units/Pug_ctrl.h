#pragma once
// Controller of the hydrosizer panel (pug.INI): reads the words at 4..5 and 50..65 each cycle,
// derives the two products RG1_GS and RG2_GS, writes pug_state and the minute row of pug.

#include "AsciiUnitControl.h"
#include "PlantUnits.h"

namespace orvex {

class TPUG_control final : public AsciiUnitControl {
public:
    static constexpr int kValueCount = 9;
    static constexpr int kSignalCount = 6;

    TPUG_control(ServiceContext& context, std::string iniFileName);
    ~TPUG_control() override;

protected:
    const char* ClassName() const override { return "TPUG_control"; }
    std::string StartMessage() const override { return "Запуск приема данных для ПУ ГС"; }
    std::string StopMessage() const override { return "Завершение приема данных для ПУ ГС"; }
    std::string TableName() const override { return kPlantUnits[UNIT_PUG].Table; }
    TAsciiLink* FindLink() override;
    std::string PortFailureMessage() const override;
    bool ReadPanel() override;
    void ProcessValues() override;
    std::string FieldList(const std::vector<double>& values) const override;
    std::string MinuteInsert(const std::string& minute) const override;
    // One minute text for the life of the process: a restart within the minute updates its row.
    MinuteSlot& LastMinuteSlot() const override;
};

} // namespace orvex
