/*
 * Builds the SQL text for the flotation panel's last_state row and its paf_data minute row, then
 * hands it to the context's command queue. AssignmentList and BuildMinuteInsert skip names that
 * IsRecordedName rejects and stop at the shorter of the names and the value array. The minute of
 * the last inserted row is process-wide state behind a function-local mutex. Update_PAF_record
 * compares the current minute with it to choose INSERT or UPDATE. KnownValues blanks out signals
 * not yet read, and both records are built from that copy under valuesMutex_.
 */
#include "PufRecords.h"

#include "DateTime.h"
#include "Eventlog.h"
#include "Puf_ctrl.h"
#include "Utils.h"

#include <limits>
#include <mutex>

namespace orvex {

namespace {

// "A=1, B=2" over the recorded names.
std::string AssignmentList(const std::vector<std::string>& names, const ValueBlock& block)
{
    std::string list;
    // Both bounds apply, so a names list longer or shorter than the value array never indexes past
    // either one.
    for (size_t i = 0; i < names.size() && i < block.Value.size(); ++i) {
        if (!IsRecordedName(names[i]))
            continue;
        if (!list.empty())
            list += ", ";
        list += names[i] + "=" + SqlFloat(block.Value[i]);
    }
    return list;
}

// The function-local statics are created on first use, safely across threads, and outlive every
// controller, so the minute survives poll-thread restarts.
std::mutex& LastMinuteMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& LastMinuteText()
{
    static std::string text;
    return text;
}

} // namespace

std::string BuildStateStatement(const std::vector<std::string>& names, const ValueBlock& block)
{
    return std::string("UPDATE last_state") + " " + "SET RecMoment=Now(), " + AssignmentList(names, block);
}

std::string MinuteText(TDateTime moment)
{
    // The seconds are forced to 00, so every moment within one minute gives the same key; e.g.
    // 10:15:42 becomes "... 10:15:00".
    return FormatDateTime("yyyy-mm-dd hh:nn", moment) + ":00";
}

std::string BuildMinuteInsert(const std::vector<std::string>& names, const ValueBlock& block, const std::string& minute)
{
    std::string columns = "INSERT into paf_data (RecMoment";
    std::string values = "VALUES( " + SqlQuote(minute);
    for (size_t i = 0; i < names.size() && i < block.Value.size(); ++i) {
        if (!IsRecordedName(names[i]))
            continue;
        columns += ", " + names[i];
        values += ", " + SqlFloat(block.Value[i]);
    }
    return columns + ")" + " " + values + ")";
}

std::string BuildMinuteUpdate(const std::vector<std::string>& names, const ValueBlock& block, const std::string& minute)
{
    return std::string("UPDATE paf_data\r\n") + " " + "SET " + AssignmentList(names, block) +
           " where RecMoment=" + SqlQuote(minute);
}

std::string LastMinute()
{
    std::lock_guard lock(LastMinuteMutex());
    return LastMinuteText();
}

void SetLastMinute(const std::string& minute)
{
    std::lock_guard lock(LastMinuteMutex());
    LastMinuteText() = minute;
}

ValueBlock TPUF_control::KnownValues(const ValueBlock& block) const
{
    // Works on a copy and leaves the caller's block untouched; everRead_ is indexed for every
    // array element, so it must hold at least MaxPufSignals entries.
    ValueBlock known = block;
    for (size_t i = 0; i < known.Value.size(); ++i)
        if (!everRead_[i])
            known.Value[i] = std::numeric_limits<double>::quiet_NaN();
    return known;
}

bool TPUF_control::UpdateStateRecord()
{
    try {
        std::string statement;
        {
            std::lock_guard lock(valuesMutex_);
            // The text is built under valuesMutex_ so the poll thread cannot change values halfway
            // through; the queue push happens after the lock is released.
            statement = BuildStateStatement(SignalNames, KnownValues(sqlM_));
        }
        context_.Push_MySQL_cmd(statement);
        return true;
    } catch (const std::exception&) {
        PutErrorEvent("!!! Ошибка в функции UpdateStateRecord() !!!");
        return false;
    }
}

bool TPUF_control::Update_PAF_record()
{
    try {
        const std::string minute = MinuteText(context_.GetClock().Now());
        // Right after process start LastMinute is empty, so the first cycle always inserts.
        const bool sameMinute = minute == LastMinute();
        std::string statement;
        {
            std::lock_guard lock(valuesMutex_);
            const ValueBlock averages = KnownValues(sqlA_);
            // In the same minute the existing row is overwritten with the newer averages rather
            // than a second row being added.
            statement = sameMinute ? BuildMinuteUpdate(SignalNames, averages, minute)
                                   : BuildMinuteInsert(SignalNames, averages, minute);
        }
        // The minute counts as inserted only once the queue took its INSERT; otherwise every
        // UPDATE of the minute would hit no row. The next cycle tries the INSERT again.
        if (context_.Push_MySQL_cmd(statement) && !sameMinute)
            SetLastMinute(minute);
        return true;
    } catch (const std::exception&) {
        PutErrorEvent("!!! Ошибка в функции Update_PAF_record() !!!");
        return false;
    }
}

} // namespace orvex
