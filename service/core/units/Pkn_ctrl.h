#pragma once
// Controller of the conveyor weigher panel (pkn.INI): polls signal by signal as each signal's
// Kind says, acknowledges positive weigher totals to the panel, sums the totals per minute
// and averages the rest, writes pkn_state and the minute row of pkn.
//
// A total the panel handed over is forgotten by the panel, so the minute's sums are kept in a
// small file beside the settings file ("pkn.totals"), replaced each time a total is added. A
// process started again within the same minute goes on from those sums: the minute's row then
// holds what the old process took over plus what the new one adds, however the old one ended.

#include "AsciiUnitControl.h"
#include "PlantUnits.h"

#include <optional>
#include <string>
#include <vector>

namespace orvex {

class TPKN_control final : public AsciiUnitControl {
public:
    static constexpr int kValueCount = 14;
    // Kinds of a weigher signal.
    static constexpr int32_t kKindBit = 0;
    static constexpr int32_t kKindWord = 1;
    static constexpr int32_t kKindLong = 2;
    static constexpr int32_t kKindDerived = 3;
    static constexpr int32_t kKindUnused = 4;
    static constexpr uint16_t kFirstUnpolledAddr = 32768;
    static constexpr int kAckAttempts = 10;
    // Element indexes of the derived values and their sources.
    static constexpr size_t kTNK2 = 4;
    static constexpr size_t kBKK20 = 6;
    static constexpr size_t kBKK2 = 8;
    static constexpr size_t kBKK21 = 9;
    static constexpr size_t kTNK_21 = 13;

    TPKN_control(ServiceContext& context, std::string iniFileName);
    ~TPKN_control() override;

    // A weigher total: summed per minute instead of averaged.
    static bool IsWeigherTotal(const std::string& signalName);

    // Sequence number of the last acknowledgement; runs on for the life of the controller.
    uint16_t AckSequence = 0;

    // The file that keeps the current minute's totals: the settings file's name with the
    // ending ".totals".
    static std::string TotalsPathFor(const std::string& iniFileName);

protected:
    const char* ClassName() const override { return "TPKN_control"; }
    std::string StartMessage() const override { return "Запуск приема данных для ПКН"; }
    std::string StopMessage() const override { return "Завершение приема данных для ПКН"; }
    std::string TableName() const override { return kPlantUnits[UNIT_PKN].Table; }
    TAsciiLink* FindLink() override;
    std::string PortFailureMessage() const override;
    bool ReadPanel() override;
    void ProcessValues() override;
    std::string FieldList(const std::vector<double>& values) const override;
    std::string MinuteInsert(const std::string& minute) const override;
    MinuteSlot& LastMinuteSlot() const override;
    bool ReadsKind() const override { return true; }
    void PrepareRun() override;

private:
    struct SignalView {
        std::string name;
        uint16_t addr = 0;
        int32_t kind = 0;
    };
    SignalView ViewSignal(size_t i) const;
    // The calibrated (bits: raw) value of signal i, or nullopt when its read failed.
    std::optional<double> PollSignal(size_t i, const SignalView& signal);
    // Writes the total and a new sequence number to its acknowledgement block and reads the
    // number back. True when the panel holds that number.
    bool Acknowledge(int32_t longAddr, int32_t total);
    // The current minute's totals from the file, when it holds a minute.
    void LoadTotals();
    // Replaces the file with the current minute and its totals; one event while it fails.
    void SaveTotals();
    // Element k of values, or NaN (NULL in a statement) while signal k-1 has not been read.
    double Known(const std::vector<double>& values, size_t k) const;
    // Derived values, NaN (no value) when a value they need has not been read.
    void DeriveValues();

    std::string totalsPath_;
    // Minute text the totals in CurValues belong to.
    std::string totalsMinute_;
    // The minute whose totals came from the file: its row may already exist.
    std::string resumedMinute_;
    bool totalsSaveFailed_ = false;
    // Per element: read at least once since the poll thread started (poll thread only).
    std::vector<bool> everRead_;
};

} // namespace orvex
