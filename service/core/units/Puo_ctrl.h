#pragma once
// Controller of a jig control panel (three instances, puo1.INI .. puo3.INI): reads the 16 words
// at 120..135 each cycle, derives the working flags RAB and NRAB, writes pu<N>_state and the
// minute row of pu<N>, and journals changes of the averaged working state.

#include "AsciiUnitControl.h"
#include "PlantUnits.h"

namespace orvex {

class TPUO_control final : public AsciiUnitControl {
public:
    static constexpr int kValueCount = 19;
    static constexpr int kFirstWordAddr = 120;
    static constexpr int kWordCount = 16;
    // Element indexes of the value vectors.
    static constexpr size_t kKKP = 10;
    static constexpr size_t kTN = 14;
    static constexpr size_t kPLOW = 16;
    static constexpr size_t kRAB = 17;
    static constexpr size_t kNRAB = 18;

    TPUO_control(ServiceContext& context, std::string iniFileName);
    ~TPUO_control() override;

    int32_t PUO_index = 1;
    std::string SQL_prefix = kPlantUnits[UNIT_PUO1].Table;
    // Last working and load states put into the journal; owned by the poll thread.
    bool RabState = false;
    bool NrabState = false;

protected:
    const char* ClassName() const override { return "TPUO_control"; }
    std::string StartMessage() const override;
    std::string StopMessage() const override;
    void PrepareRun() override;
    std::string TableName() const override { return table_; }
    TAsciiLink* FindLink() override;
    bool LinkUsable() const override;
    std::string PortFailureMessage() const override;
    bool ReadPanel() override;
    void ProcessValues() override;
    std::string FieldList(const std::vector<double>& values) const override;
    std::string MinuteInsert(const std::string& minute) const override;
    MinuteSlot& LastMinuteSlot() const override { return lastMinute_; }
    void OnStartReceive() override { lastMinute_.Set(""); }
    void LoadMainKeys(const IniFile& ini) override;
    void SaveMainKeys(IniFile& ini) const override;

private:
    void ReportWorkingState();

    std::string number_ = "1";
    const PlantUnit* jig_ = &kPlantUnits[UNIT_PUO1];
    std::string table_ = kPlantUnits[UNIT_PUO1].Table;
    mutable MinuteSlot lastMinute_;
};

} // namespace orvex
