/*
 * Keeps one signal's calibration points in memory while the page edits them, then puts them into
 * the unit's controller. A unit choice loads the signal names, and a signal choice loads that
 * signal's points into rows_, sorted by AVal. The cell edits, adds and deletes change only rows_.
 * ButSaveClick copies rows_ into the controller's CalibrationTable under SignalsMutex(). For the
 * flotation unit it also rewrites kalibr in one transaction. Each accepted change ends in
 * PageChanged, which runs the configuration backup handler.
 */
#include "CalibrationEditor.h"

#include "ConfigBackups.h"
#include "Database.h"
#include "Eventlog.h"
#include "NumberText.h"
#include "ServiceCore.h"
#include "UserNotifier.h"
#include "Utils.h"

#include <algorithm>

namespace orvex {

namespace {

constexpr const char* kBadLengthMessage = "Длина скользящего среднего указана неверно.";
constexpr const char* kRestartMessage =
    "Перезапустите поток приема по выбранному объекту, чтобы изменения вступили в силу.";
// A table of 512 points would be invalid and turn every value into 0.
constexpr const char* kTooManyPointsMessage = "Калибровка может содержать не более 511 точек.";
constexpr const char* kNotStoredMessage =
    "Калибровка применена, но не записана в базу данных: нет связи с базой данных или запрос отклонен.";
constexpr const char* kNoAValMessage = "Поле AVal должно иметь значение.";
constexpr const char* kDuplicateAValMessage = "Точка с таким аппаратным значением уже есть.";
constexpr const char* kNotNumberMessage = " не является числом.";

} // namespace

CalibrationEditor::CalibrationEditor(ServiceCore& core, std::function<void()> saveSettings)
    : core_(core),
      saveSettings_(std::move(saveSettings))
{
}

UnitController* CalibrationEditor::Chosen() const
{
    // An index outside 0..UNIT_COUNT-1 gives no unit, so the callers can treat -1 and bad indexes
    // the same way.
    if (objectIndex_ < 0 || objectIndex_ >= UNIT_COUNT)
        return nullptr;
    return core_.Unit(objectIndex_);
}

void CalibrationEditor::Close()
{
    open_ = false;
    loaded_ = false;
    rows_.clear();
}

void CalibrationEditor::ComboBoxObjectNameChange(int objectIndex)
{
    // Every unit change first drops the signal choice and the table, so rows of one unit's signal
    // never stay open under another unit.
    objectIndex_ = objectIndex;
    averageLenText_.clear();
    signalChoices_.clear();
    signalIndex_ = -1;
    Close();
    if (objectIndex_ < 0 || objectIndex_ >= UNIT_COUNT) {
        objectIndex_ = -1;
        return;
    }
    UnitController* unit = Chosen();
    if (!unit)
        return;
    averageLenText_ = std::to_string(unit->AverageLen());
    // The names are copied under the controller's lock. Later signal indexes refer to this copy,
    // and ComboBoxSignalNameChange checks them again against the live Signals list.
    std::lock_guard lock(unit->SignalsMutex());
    signalChoices_ = unit->SignalNames;
}

void CalibrationEditor::ComboBoxSignalNameChange(int signalIndex)
{
    Close();
    signalIndex_ = -1;
    UnitController* unit = Chosen();
    if (!unit || signalIndex < 0 || signalIndex >= static_cast<int>(signalChoices_.size()))
        return;
    std::lock_guard lock(unit->SignalsMutex());
    if (signalIndex >= static_cast<int>(unit->Signals.size()))
        return;
    signalIndex_ = signalIndex;
    open_ = true;
    const CalibrationTable& table = unit->Signals[signalIndex].Calibration;
    // Size is clamped to the table's capacity, so a bad stored size can never read past AVal/FVal.
    const int count = std::clamp<int>(table.Size, 0, CalibrationTable::kCapacity);
    for (int i = 0; i < count; ++i) {
        rows_.push_back(Row{table.AVal[i], table.FVal[i]});
        // Each loaded point is put in place as it is appended, so rows_ is sorted by AVal whatever
        // order the controller table holds.
        Resort(static_cast<int>(rows_.size()) - 1);
    }
    loaded_ = true;
}

int CalibrationEditor::PendingRow() const
{
    // The first row without AVal. New rows are appended at the end and Resort keeps AVal-less rows
    // last, so this is the row still being entered.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (!rows_[i].AVal)
            return static_cast<int>(i);
    return -1;
}

int CalibrationEditor::ButAddRecordClick()
{
    if (!open_)
        return -1;
    const int pending = PendingRow();
    // Add does not create a second empty row while one is waiting for its AVal; it returns that
    // row instead.
    if (pending >= 0)
        return pending;
    rows_.push_back(Row{});
    return static_cast<int>(rows_.size()) - 1;
}

bool CalibrationEditor::ButDelRecordClick(int row)
{
    if (!open_ || row < 0 || row >= static_cast<int>(rows_.size()))
        return false;
    rows_.erase(rows_.begin() + row);
    return true;
}

bool CalibrationEditor::HasAVal(double value, int except) const
{
    // AVal values are compared exactly as doubles, so 1.0 and 1.0000001 count as different points.
    // except skips the row being edited, so re-entering a row's own value is allowed.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (static_cast<int>(i) != except && rows_[i].AVal && *rows_[i].AVal == value)
            return true;
    return false;
}

// Moves the row to its place in ascending AVal order (rows still being entered stay last).
int CalibrationEditor::Resort(int row)
{
    // The row is taken out first, so the search runs over the other rows only. Example: with AVal
    // 1, 3, 5, setting row 0 to 4 leaves 3, 5; the first row above 4 is 5 at index 1, so the row
    // is inserted there and 1 is returned.
    Row moved = rows_[row];
    rows_.erase(rows_.begin() + row);
    auto place = rows_.begin();
    if (moved.AVal) {
        place =
            std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return !r.AVal || *r.AVal > *moved.AVal; });
    } else {
        place = rows_.end();
    }
    return static_cast<int>(rows_.insert(place, moved) - rows_.begin());
}

int CalibrationEditor::SetCell(int row, Column column, const std::string& text, std::string& error)
{
    if (!open_ || row < 0 || row >= static_cast<int>(rows_.size())) {
        error = "Таблица калибровки закрыта.";
        return -1;
    }
    std::optional<double> value;
    double number = 0;
    // Text that is empty or only spaces and tabs means "no value". That clears FVal, but it is
    // refused for AVal.
    if (text.find_first_not_of(" \t") != std::string::npos) {
        if (!TryTextToDouble(text, number)) {
            error = "'" + text + "'" + kNotNumberMessage;
            return -1;
        }
        value = number;
    }
    // FVal does not take part in the order, so the row keeps its position.
    if (column == ColumnFVal) {
        rows_[row].FVal = value;
        return row;
    }
    if (!value) {
        error = kNoAValMessage;
        return -1;
    }
    // A duplicate is refused before the row is changed, so a refused edit leaves rows_ as it was.
    if (HasAVal(*value, row)) {
        error = kDuplicateAValMessage;
        return -1;
    }
    rows_[row].AVal = value;
    return Resort(row);
}

std::string CalibrationEditor::CellText(const Row& row, Column column)
{
    const std::optional<double>& value = column == ColumnAVal ? row.AVal : row.FVal;
    return value ? FloatToText(*value) : std::string();
}

std::vector<std::string> CalibrationEditor::KalibrStatements(const std::string& signalName,
                                                             const std::vector<Row>& rows)
{
    // Example: two points give a delete for this object and signal, then one insert with two value
    // tuples. A missing AVal or FVal is written as 0, and no points gives only the delete.
    const std::string object = SqlQuote(kKalibrObjectName);
    const std::string name = SqlQuote(signalName);
    std::vector<std::string> statements{"delete from kalibr where ObjectName=" + object + " and SignalName=" + name};
    if (rows.empty())
        return statements;
    std::string insert = "insert into kalibr (ObjectName, SignalName, AVal, FVal) values ";
    for (size_t i = 0; i < rows.size(); ++i) {
        insert += (i == 0 ? "(" : ", (") + object + ", " + name + ", " + SqlFloat(rows[i].AVal.value_or(0)) + ", " +
                  SqlFloat(rows[i].FVal.value_or(0)) + ")";
    }
    statements.push_back(std::move(insert));
    return statements;
}

// One transaction on the work connection: half a calibration in kalibr would be loaded at the
// next start, and the command queue has no room for one of 511 points.
bool CalibrationEditor::StoreInDatabase(const std::string& signalName, const std::vector<Row>& rows)
{
    Database& work = core_.WorkConnection();
    // Each statement runs only while all the earlier ones succeeded. The first failure skips the
    // rest and the COMMIT.
    bool stored = work.Connected() && work.Execute("START TRANSACTION") == SqlStatus::Ok;
    for (const std::string& statement : KalibrStatements(signalName, rows))
        stored = stored && work.Execute(statement) == SqlStatus::Ok;
    stored = stored && work.Execute("COMMIT") == SqlStatus::Ok;
    if (stored)
        return true;
    const std::string event = "Калибровка " + signalName + " не записана в базу данных. " + work.LastError();
    PutEventTo(core_.Events(), event.c_str(), EK_SYSTEM);
    // ROLLBACK is tried only while the connection is still up; the failure is recorded as an event
    // either way.
    if (work.Connected())
        work.Execute("ROLLBACK");
    Notifier().ShowMessage(kNotStoredMessage, "Ошибка", MessageKind::Error);
    return false;
}

bool CalibrationEditor::ButSaveClick()
{
    UnitController* unit = Chosen();
    if (!loaded_ || signalIndex_ < 0 || !unit)
        return false;
    // A row without AVal blocks the whole save, so no point is ever stored with an AVal of 0 in
    // its place.
    if (PendingRow() >= 0) {
        const std::string message = kNoAValMessage;
        core_.AppException(&message);
        return false;
    }
    if (static_cast<int>(rows_.size()) > CalibrationTable::kMaxSize) {
        Notifier().ShowMessage(kTooManyPointsMessage, "Ошибка", MessageKind::Error);
        return false;
    }
    // The rows are copied before locking, so the controller's table is never filled straight from
    // the editable rows.
    std::vector<Row> points = rows_;
    std::string signalName;
    {
        std::lock_guard lock(unit->SignalsMutex());
        if (signalIndex_ >= static_cast<int>(unit->Signals.size()))
            return false;
        const CalibrationTable& table = unit->Signals[signalIndex_].Calibration;
        signalName = unit->Signals[signalIndex_].SignalName;
        // With no rows, the points come from the controller's current table. The controller is
        // then left as it is, and kalibr receives those same points.
        if (points.empty()) {
            for (int i = 0; i < std::clamp<int>(table.Size, 0, CalibrationTable::kCapacity); ++i)
                points.push_back(Row{table.AVal[i], table.FVal[i]});
        }
    }
    if (!rows_.empty()) {
        std::lock_guard lock(unit->SignalsMutex());
        CalibrationTable& table = unit->Signals[signalIndex_].Calibration;
        // Points are written by index and Size is set last. kMaxSize has already limited the
        // count.
        for (size_t k = 0; k < points.size(); ++k) {
            table.AVal[k] = points[k].AVal.value_or(0);
            table.FVal[k] = points[k].FVal.value_or(0);
        }
        table.Size = static_cast<int32_t>(points.size());
    }
    // The points act at once; the flotation panel's also replace its rows in kalibr.
    if (objectIndex_ == UNIT_PUF)
        StoreInDatabase(signalName, points);
    PageChanged();
    return true;
}

bool CalibrationEditor::ButResetFlyAverageClick(const std::string& text)
{
    UnitController* unit = Chosen();
    if (!unit)
        return false;
    int32_t length = 0;
    // The length must parse as an integer in kMinAverageLen..kMaxAverageLen, and the controller
    // may still refuse it. Every refusal shows the same message.
    if (!TryTextToInt(text, length) || length < kMinAverageLen || length > kMaxAverageLen ||
        !unit->SetAverageLen(length)) {
        Notifier().ShowMessage(kBadLengthMessage, "Ошибка", MessageKind::Error);
        return false;
    }
    // The settings files are written before PageChanged, so the backup that follows matches what
    // is on disk.
    if (saveSettings_)
        saveSettings_();
    PageChanged();
    Notifier().ShowMessage(kRestartMessage, "Внимание", MessageKind::Warning);
    return true;
}

} // namespace orvex
