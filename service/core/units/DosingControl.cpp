/*
 * Runs the dosing steps of the flotation control. ControlDosers needs a connected link. When
 * WriteKD is set it first writes the doser coefficients once. It then looks for a control_vector
 * row newer than LastVectorMoment and loads that row's set-points into SetPoints. While
 * SetPointsPending holds, it writes those set-points to the panel channels on each call.
 * ConfirmSetPoints clears the pending flag once the read-back values match, and CheckSectionState
 * compares the section mode flags with the previous snapshot and journals any change. The shared
 * value tables are touched only under valuesMutex_.
 */
#include "DosingControl.h"

#include "DateTime.h"
#include "Modbusio.h"
#include "NumberText.h"
#include "Eventlog.h"
#include "Puf_ctrl.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace orvex {

namespace {

const char* SectionStateText(bool automatic, bool manual)
{
    if (automatic && manual)
        return "Некорректное состояние!";
    if (automatic)
        return "Включен автоматический режим управления.";
    if (manual)
        return "Включен  ручной режим управления.";
    return "Управление процессом отключено.";
}

// Mode flags in CheckSectionState order: section 1 (A, R), section 2 (A, R).
const std::array<std::string, 4> kModeFlags{"F1A", "F1R", "F2A", "F2R"};

} // namespace

bool FitsPanelFloat(double value)
{
    // A value of 1e39 is finite but above FLT_MAX (about 3.4e38), so it is refused here rather
    // than turning into infinity on the cast.
    return std::isfinite(value) && std::fabs(value) <= FLT_MAX;
}

std::string SectionStateMessage(int section, double automatic, double manual)
{
    // Any non-zero flag counts as set; both flags set give the inconsistent-state text.
    return "Секция №" + std::to_string(section) + ": " + SectionStateText(automatic != 0, manual != 0);
}

std::string SetPointSelect(const std::string& column, TDateTime moment)
{
    // The column goes into the SQL unquoted, and the moment is matched to the second, like the
    // max(RecMoment) that TakeNewVector reads.
    return "select " + column + " Rez from control_vector" + " where RecMoment='" +
           FormatDateTime("yyyy-mm-dd hh:nn:ss", moment) + "'";
}

bool TPUF_control::ControlDosers()
{
    if (!Link || !Link->Connected)
        return false;
    if (WriteKD) {
        // Coefficients are written once per request: the flag drops whatever the result, and
        // KDWriteConfirmed records whether every write succeeded.
        KDWriteConfirmed = WriteCoefficients();
        WriteKD = false;
    }
    // Nothing pending and no newer vector is not a failure, so the cycle reports success without
    // writing.
    if (!SetPointsPending && !TakeNewVector())
        return true;
    if (!SetPointsPending)
        return true;
    // Each call spends one retry. Once the retries are used up, the pending flag is cleared, so
    // this write is the last one for the vector unless a newer vector arrives.
    if (RetriesLeft <= 0)
        SetPointsPending = false;
    --RetriesLeft;
    {
        std::lock_guard lock(valuesMutex_);
        for (size_t k = 0; k < kSetPointChannels.size(); ++k) {
            const int index = FindSignalName(SignalNames, kSetPointChannels[k]);
            // Only an exact name match is overwritten, so the values stored for the write channels
            // mirror what is sent to the panel.
            if (index < 0 || SignalNames[index] != kSetPointChannels[k])
                continue;
            sqlM_.Value[index] = SetPoints[k];
            sqlA_.Value[index] = SetPoints[k];
        }
    }
    return WriteSetPoints();
}

bool TPUF_control::WriteCoefficients()
{
    bool confirmed = true;
    for (const std::string& channel : kCoefficientChannels) {
        const int index = FindSignalName(SignalNames, channel);
        if (index < 0)
            return false;
        // The write comes first in the expression, so every channel is attempted even after an
        // earlier one failed. A channel missing from SignalNames aborts with false.
        confirmed = WriteChannelFloat(index, GetValue("HARD_WR", channel)) && confirmed;
    }
    return confirmed;
}

// False when no newer vector could be taken in this cycle (none stored, or no answer).
bool TPUF_control::TakeNewVector()
{
    SqlVariant answer;
    int32_t count = 0;
    if (!context_.Select_MySQL_value("select count(*) Rez from control_vector", answer) || !answer ||
        !TryTextToInt(*answer, count) || count < 1)
        return false;
    answer.reset();
    TDateTime newest = 0;
    if (!context_.Select_MySQL_value("select max(RecMoment) Rez from control_vector", answer) || !answer ||
        !ParseSqlDateTime(*answer, newest))
        return false;
    // A vector no newer than the last one taken is ignored, so the same row is not loaded again.
    if (newest <= LastVectorMoment)
        return false;
    SetPointsPending = true;
    RetriesLeft = WriteRetries;
    for (size_t k = 0; k < kSetPointNames.size(); ++k) {
        SqlVariant value;
        double number = 0;
        // A set-point whose select or parse fails keeps its previous value in SetPoints.
        if (context_.Select_MySQL_value(SetPointSelect(kSetPointNames[k], newest), value) && value &&
            TryTextToDouble(*value, number))
            SetPoints[k] = number;
    }
    LastVectorMoment = newest;
    return true;
}

bool TPUF_control::WriteSetPoints()
{
    bool written = true;
    for (size_t k = 0; k < kSetPointChannels.size(); ++k) {
        const int index = FindSignalName(SignalNames, kSetPointChannels[k]);
        if (index < 0)
            return false;
        // Every channel is attempted, and one failed write makes the result false.
        written = WriteChannelFloat(index, SetPoints[k]) && written;
    }
    return written;
}

// The panel holds 32-bit floats: a value beyond their range would arrive as infinity.
bool TPUF_control::WriteChannelFloat(int index, double value)
{
    if (!FitsPanelFloat(value)) {
        PutErrorEvent("Значение " + FloatToText(value) + " для " + SignalNames[index] +
                      " вне диапазона панели: не записано.");
        return false;
    }
    // DevAddr is link state shared by all signals, so it is set right before each write to address
    // this signal's device.
    Link->DevAddr = Signals[index].DevNum;
    return Link->WriteFloat(Signals[index].Addr, static_cast<float>(value));
}

void TPUF_control::ConfirmSetPoints()
{
    std::lock_guard lock(valuesMutex_);
    for (size_t k = 0; k < kSetPointNames.size(); ++k) {
        const int index = FindSignalName(SignalNames, kSetPointNames[k]);
        // The comparison is exact, so any difference in a read-back value keeps SetPointsPending
        // set and the set-points keep being written. Set-points without a signal are skipped.
        if (index >= 0 && hardRd_.Value[index] != SetPoints[k])
            return;
    }
    SetPointsPending = false;
}

bool TPUF_control::CheckSectionState(bool first)
{
    std::array<double, 4> now{};
    // With first set, both sections are journaled whether or not anything changed.
    std::array<bool, 2> marked{first, first};
    {
        std::lock_guard lock(valuesMutex_);
        // With no previous snapshot yet, the current values become the baseline and nothing is
        // journaled.
        if (prevSqlM_.Moment == 0 && !first) {
            prevSqlM_ = sqlM_;
            return true;
        }
        for (size_t k = 0; k < kModeFlags.size(); ++k) {
            const int index = FindSignalName(SignalNames, kModeFlags[k]);
            if (index < 0)
                continue;
            now[k] = sqlM_.Value[index];
            // Dividing k by 2 maps F1A and F1R to section 0, and F2A and F2R to section 1.
            if (now[k] != prevSqlM_.Value[index])
                marked[k / 2] = true;
        }
        prevSqlM_ = sqlM_;
    }
    if (!marked[0] && !marked[1])
        return true;
    for (int s = 0; s < 2; ++s)
        if (marked[s])
            context_.Add_log_record(SectionStateMessage(s + 1, now[s * 2], now[s * 2 + 1]), "Состояние секции", s + 1,
                                    "");
    // false means at least one section state was journaled; true means no change.
    return false;
}

} // namespace orvex
