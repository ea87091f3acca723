#pragma once
// The calibration page without its window: the chosen unit and signal, the signal's points as
// an editable table kept in ascending order of the hardware value, and "Применить", which puts
// the points into the controller (and, for the flotation panel, into table kalibr).
//
// Threads: main thread only. Points are replaced under the controller's SignalsMutex().

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

class ServiceCore;
class UnitController;

class CalibrationEditor {
public:
    struct Row {
        std::optional<double> AVal; // required; a row without it is still being entered
        std::optional<double> FVal;
    };
    enum Column { ColumnAVal = 0, ColumnFVal = 1 };

    static constexpr int32_t kMinAverageLen = 1;
    static constexpr int32_t kMaxAverageLen = 86'400;
    static constexpr const char* kKalibrObjectName = "paf_data";

    // saveSettings writes the main settings and every unit file (the window's SaveSettings).
    CalibrationEditor(ServiceCore& core, std::function<void()> saveSettings);

    // A unit was chosen (-1: none). Resets the signal choice and closes the table.
    void ComboBoxObjectNameChange(int objectIndex);
    // A signal was chosen by its position in SignalChoices() (-1: none); loads its points.
    void ComboBoxSignalNameChange(int signalIndex);
    // Appends an empty row for entry (or returns the one still being entered). -1 when closed.
    int ButAddRecordClick();
    // Deletes the row at position row. False when the table is closed or row is out of range.
    bool ButDelRecordClick(int row);
    // Stores an edited cell. An empty hardware value, a duplicate one or a cell that is not a
    // number is refused with error (the caller hands it to AppException). Returns the row's new
    // position (the table stays sorted), or -1 when refused.
    int SetCell(int row, Column column, const std::string& text, std::string& error);
    // "Применить": the points act at once; for the flotation panel they also replace the
    // signal's rows in kalibr, all or nothing, on the work connection. True when the points were
    // taken; every refusal, and a calibration the database did not take, is shown to the operator.
    bool ButSaveClick();
    // "Установить": the moving-average length of the chosen unit from text.
    bool ButResetFlyAverageClick(const std::string& text);

    int ObjectIndex() const { return objectIndex_; }
    int SignalIndex() const { return signalIndex_; }
    bool LoadedFlag() const { return loaded_; }
    bool TableOpen() const { return open_; }
    bool ResetEnabled() const { return objectIndex_ >= 0; }
    const std::string& AverageLenText() const { return averageLenText_; }
    const std::vector<std::string>& SignalChoices() const { return signalChoices_; }
    const std::vector<Row>& Rows() const { return rows_; }

    // Cell text as the grid shows it (empty for a missing value).
    static std::string CellText(const Row& row, Column column);
    // The kalibr statements that replace a signal's points: the delete, then one insert of
    // every point (none without points). Run them in one transaction.
    static std::vector<std::string> KalibrStatements(const std::string& signalName, const std::vector<Row>& rows);

private:
    UnitController* Chosen() const;
    void Close();
    int PendingRow() const;
    int Resort(int row);
    bool HasAVal(double value, int except) const;
    bool StoreInDatabase(const std::string& signalName, const std::vector<Row>& rows);

    ServiceCore& core_;
    std::function<void()> saveSettings_;
    int objectIndex_ = -1;
    int signalIndex_ = -1;
    bool loaded_ = false;
    bool open_ = false;
    std::string averageLenText_;
    std::vector<std::string> signalChoices_;
    std::vector<Row> rows_;
};

} // namespace orvex
