/*
 * Shared machinery of the ASCII panel controllers. Construction builds the signal table from the
 * defaults with pass-through calibration, and Initialise then loads the settings file and sizes
 * the averages. StartReceive runs ThreadEntry on poll_. ThreadEntry lets one body in at a time
 * through Running, then ReceiveLoop calls SetUpRun to open the link and repeats RunCycle: wait for
 * the database, PollOnce (HardRead, then ProcessValues), then Pace. The helpers calibrate under
 * SignalsMutex, pass values to the link's frame ring, feed averages, build SQL text and queue
 * minute rows.
 */
#include "AsciiUnitControl.h"

#include "Asciilink.h"
#include "DateTime.h"
#include "Eventlog.h"
#include "UnitIni.h"
#include "UserNotifier.h"
#include "Utils.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>

namespace orvex {

std::string MinuteSlot::Get() const
{
    // A shared slot may be read and set by several controllers' poll threads, hence the lock.
    std::lock_guard lock(mutex_);
    return minute_;
}

void MinuteSlot::Set(const std::string& minute)
{
    std::lock_guard lock(mutex_);
    minute_ = minute;
}

// Every value vector gets valueCount elements, element 0 included, which carries the time.
AsciiUnitControl::AsciiUnitControl(ServiceContext& context, std::string iniFileName, const UnitDefaults& defaults)
    : UnitController(std::move(iniFileName)),
      CurValues(defaults.valueCount, 0.0),
      AvgValues(defaults.valueCount, 0.0),
      Averages(defaults.valueCount),
      context_(context),
      port_(defaults.portName, defaults.portSpeed),
      averageLen_(defaults.averageLen),
      poll_(context.GetClock(), kPollTiming)
{
    for (const auto& signal : defaults.signals) {
        TSignalSet record;
        record.SignalName = signal.name;
        record.DevNum = 1;
        record.Addr = signal.addr;
        record.Kind = signal.kind;
        // Two identity points: values pass unchanged until calibrated.
        record.Calibration.Size = 2;
        record.Calibration.AVal[1] = 100.0;
        record.Calibration.FVal[1] = 100.0;
        Signals.push_back(record);
        SignalNames.emplace_back(signal.name);
    }
}

AsciiUnitControl::~AsciiUnitControl()
{
    JoinThreads();
}

// LoadIni runs first so that ResetAverages sizes the averages with the length read from the file.
void AsciiUnitControl::Initialise()
{
    LoadIni();
    ResetAverages();
    CycleCounter = 0;
    ErrorCount = 0;
}

void AsciiUnitControl::JoinThreads()
{
    // StopRequested is raised first, so a running loop leaves at its next check and the join can
    // end.
    StopRequested = true;
    poll_.Join();
}

// --- settings

bool AsciiUnitControl::SetAverageLen(int32_t length)
{
    // A length outside 1..TFlyAverage::kMaxSize is refused and the old one kept.
    if (length < 1 || length > TFlyAverage::kMaxSize) {
        return false;
    }
    averageLen_ = length;
    return true;
}

void AsciiUnitControl::LoadMainKeys(const IniFile& ini)
{
    // The current values are the defaults, so keys missing from the file leave them unchanged.
    UnitMainSettings main{PortName(), PortSpeed(), AverageLen()};
    ReadUnitMain(ini, main);
    SetPortName(main.PortName);
    SetPortSpeed(main.PortSpeed);
    // Stored without SetAverageLen's range check. ResetAverages meets a bad length at the next
    // run.
    averageLen_ = main.AverageLen;
}

void AsciiUnitControl::SaveMainKeys(IniFile& ini) const
{
    WriteUnitMain(ini, UnitMainSettings{PortName(), PortSpeed(), AverageLen()});
}

void AsciiUnitControl::LoadIni()
{
    try {
        const IniFile ini(IniFileName);
        LoadMainKeys(ini);
        // The lock is held for the whole loop, so the poll thread sees either the old or the new
        // values of all signals.
        std::lock_guard lock(SignalsMutex());
        for (auto& signal : Signals) {
            // Only the low 16 bits count: -1 becomes 65535, which marks a weigher signal as
            // not polled.
            const int32_t addr = ini.ReadInteger(signal.SignalName, "Addr", signal.Addr);
            signal.Addr = static_cast<uint16_t>(addr & 0xFFFF);
            // Kind is read only by units whose ReadsKind returns true. The others keep their
            // defaults.
            if (ReadsKind()) {
                signal.Kind = ini.ReadInteger(signal.SignalName, "Kind", signal.Kind);
            }
            ReadCalibration(ini, signal.SignalName, signal.Calibration);
        }
    } catch (const std::exception&) {
        // The values read so far stay; the file is released with ini.
        PutErrorEvent(std::string("Ошибка в ") + ClassName() + "::LoadIni.");
    }
}

void AsciiUnitControl::SaveIni()
{
    try {
        IniFile ini(IniFileName);
        // The writes are batched between BeginUpdate and EndUpdate. A failed EndUpdate is reported
        // with the file's own error text.
        ini.BeginUpdate();
        SaveMainKeys(ini);
        {
            // The lock covers only copying the signals, not the file write at EndUpdate.
            std::lock_guard lock(SignalsMutex());
            WriteSignals(ini, Signals);
        }
        if (!ini.EndUpdate()) {
            PutErrorEvent(std::string("Ошибка в ") + ClassName() + "::SaveIni. " + ini.LastError());
        }
    } catch (const std::exception&) {
        PutErrorEvent(std::string("Ошибка в ") + ClassName() + "::SaveIni.");
    }
}

void AsciiUnitControl::ResetAverages()
{
    // The atomic length is read once, so every average gets the same size even if it changes
    // meanwhile.
    const int32_t length = AverageLen();
    for (auto& average : Averages) {
        average.SetSize(length);
        average.Reset();
    }
}

// --- thread

bool AsciiUnitControl::StartReceive()
{
    // Cleared before the thread starts, or a start after a stop would leave the loop at once.
    StopRequested = false;
    OnStartReceive();
    PutEvent(StartMessage());
    if (!poll_.Start([this] { ThreadEntry(); })) {
        PutErrorEvent(std::string("Ошибка в ") + ClassName() + "::StartReceive.");
        return false;
    }
    return true;
}

// The wait ends early once the thread has ended, so that "Закрыть" with every panel polling
// does not sit out 1100 ms per unit.
bool AsciiUnitControl::StopReceive()
{
    StopRequested = true;
    PutEvent(StopMessage());
    poll_.WaitForEnd();
    // The answer comes from Running, not from the wait: true only if the body has left.
    return !Running;
}

int AsciiUnitControl::ThreadEntry()
{
    bool idle = false;
    // Only the thread that switches Running from false to true enters. A second one returns
    // kThreadBusy without touching Running.
    if (!Running.compare_exchange_strong(idle, true)) {
        return kThreadBusy;
    }
    try {
        ReceiveLoop();
    } catch (const std::exception& error) {
        PutErrorEvent(std::string("Ошибка в ") + ClassName() + "::ReceiveLoop. " + error.what());
    } catch (...) {
        PutErrorEvent(std::string("Ошибка в ") + ClassName() + "::ReceiveLoop.");
    }
    // Cleared after any ending, exceptions included, so a later start can enter.
    Running = false;
    return 0;
}

void AsciiUnitControl::ReceiveLoop()
{
    PollThread::RaiseThreadPriority();
    if (!SetUpRun()) {
        return;
    }
    while (!StopRequested) {
        RunCycle();
    }
}

bool AsciiUnitControl::LinkUsable() const
{
    return Link->Active();
}

bool AsciiUnitControl::SetUpRun()
{
    PrepareRun();
    CycleCounter = 0;
    ErrorCount = 0;
    Link = FindLink();
    if (Link == nullptr) {
        PutErrorEvent("Объект связи не найден.");
        return false;
    }
    // The link is closed before the port and speed change, so its reopening uses them, and the old
    // status is cleared.
    Link->SetActive(false);
    Link->SetPortName(PortName());
    Link->SetSpeed(PortSpeed());
    Link->SetStatus("");
    Link->SetActive(true);
    if (!LinkUsable()) {
        PutEvent(PortFailureMessage());
        return false;
    }
    // Each run starts with empty averages, so values from an earlier run never mix in.
    ResetAverages();
    return true;
}

// --- cycle

void AsciiUnitControl::RunCycle()
{
    // Until a database has been opened, no panel is read and no counter moves.
    if (!context_.DatabaseOpenedOnce()) {
        SleepMs(kNoDatabaseWaitMs);
        return;
    }
    // The start is taken before the poll, so Pace measures the whole cycle. StopRequested lets the
    // pause end early.
    const int64_t start = poll_.CycleStart();
    PollOnce();
    poll_.Pace(start, StopRequested);
}

void AsciiUnitControl::PollOnce()
{
    try {
        // CycleCounter counts every attempt, ErrorCount only failed reads. ProcessValues is
        // skipped after a failed read.
        ++CycleCounter;
        if (!HardRead()) {
            ++ErrorCount;
            return;
        }
        ProcessValues();
    } catch (const std::exception& error) {
        AfterCycleError(error.what());
    } catch (...) {
        AfterCycleError("");
    }
}

void AsciiUnitControl::AfterCycleError(const std::string& what)
{
    PutErrorEvent(std::string("Ошибка в ") + ClassName() + "::ReceiveLoop. " + what);
    Beep();
    SleepMs(kAfterErrorWaitMs);
}

bool AsciiUnitControl::HardRead()
{
    try {
        return ReadPanel();
    } catch (...) {
        PutErrorEvent(std::string("Ошибка в ") + ClassName() + "::HardRead.");
        return false;
    }
}

// --- helpers

// An extreme calibration table can turn a sound reading into infinity; one such value would
// stay in an average for its whole length.
std::optional<double> AsciiUnitControl::CalibrateSignal(size_t index, double raw, uint64_t frame) const
{
    // The failing name is copied under the lock, and the event is posted after the lock is
    // released.
    std::string failed;
    {
        std::lock_guard lock(SignalsMutex());
        const double value = Calibrate(raw, &Signals.at(index).Calibration);
        if (std::isfinite(value)) {
            if (FrameRing* frames = Link ? Link->Frames() : nullptr) {
                const FrameValue note = FrameValue::Make(Signals[index].SignalName, raw, value);
                frames->Annotate(frame != 0 ? frame : Link->LastFrame(), {&note, 1});
            }
            return value;
        }
        failed = Signals[index].SignalName;
    }
    PutEvent("Сбой чтения сигнала " + failed);
    return std::nullopt;
}

// One lock for the whole vector: every value goes through the same edition of the tables.
bool AsciiUnitControl::CalibrateCurrent(size_t count, std::span<const uint64_t> valueFrames)
{
    std::vector<std::string> failed;
    FrameRing* frames = Link ? Link->Frames() : nullptr;
    // At most kMaxValues notes are kept. Values past that are still calibrated, but not passed to
    // the frame ring.
    std::array<FrameValue, FrameRecord::kMaxValues> notes;
    std::array<uint64_t, FrameRecord::kMaxValues> noteFrames{};
    size_t noted = 0;
    {
        std::lock_guard lock(SignalsMutex());
        // Element 0 is the time, so element k uses signal k-1.
        for (size_t k = 1; k <= count; ++k) {
            const double value = Calibrate(CurValues.at(k), &Signals.at(k - 1).Calibration);
            if (frames && noted < notes.size()) {
                noteFrames[noted] = k - 1 < valueFrames.size() ? valueFrames[k - 1] : 0;
                // CurValues[k] still holds the raw value here, because it is overwritten only
                // below.
                notes[noted++] = FrameValue::Make(Signals[k - 1].SignalName, CurValues[k], value);
            }
            if (std::isfinite(value)) {
                // A non-finite result leaves the raw value in CurValues[k] and names the signal as
                // failed.
                CurValues[k] = value;
            } else {
                failed.push_back(Signals[k - 1].SignalName);
            }
        }
    }
    if (frames) {
        // One annotation per exchange, in the order the values came.
        const uint64_t last = Link->LastFrame();
        // A frame of 0 (none given, or beyond valueFrames) becomes the link's last exchange.
        for (uint64_t& frame : noteFrames) {
            frame = frame != 0 ? frame : last;
        }
        // Each run of equal adjacent frames becomes one Annotate. Frames 7, 7, 9 give Annotate(7,
        // two notes) and Annotate(9, one note). A frame that returns after another, as in 7, 9, 7,
        // is annotated twice.
        for (size_t i = 0; i < noted; ++i) {
            if (i > 0 && noteFrames[i] == noteFrames[i - 1]) {
                continue;
            }
            size_t end = i + 1;
            while (end < noted && noteFrames[end] == noteFrames[i]) {
                ++end;
            }
            frames->Annotate(noteFrames[i], {notes.data() + i, end - i});
        }
    }
    for (const std::string& name : failed) {
        PutEvent("Сбой чтения сигнала " + name);
    }
    // True only when every value came out finite.
    return failed.empty();
}

void AsciiUnitControl::NoteFrameValue(uint64_t frame, size_t index, double raw, double calibrated) const
{
    FrameRing* frames = Link ? Link->Frames() : nullptr;
    if (frames == nullptr) {
        return;
    }
    std::string name;
    {
        std::lock_guard lock(SignalsMutex());
        // The name is copied under the lock, and the note is made outside it.
        name = Signals.at(index).SignalName;
    }
    const FrameValue note = FrameValue::Make(name, raw, calibrated);
    frames->Annotate(frame != 0 ? frame : Link->LastFrame(), {&note, 1});
}

void AsciiUnitControl::FeedAverage(size_t k)
{
    // at() throws for a bad k, and PollOnce catches that as a cycle error.
    TFlyAverage& average = Averages.at(k);
    average.SetNewData(CurValues.at(k));
    average.SetAccepted(true);
    AvgValues.at(k) = average.GetAverage();
}

std::string AsciiUnitControl::StateStatement() const
{
    // CurValues[0] is formatted as the record moment. FieldList supplies the assignments and the
    // line end.
    return "UPDATE " + TableName() + "_state\n\rSET RecMoment='" + TimeText(CurValues[0]) + "', " +
           FieldList(CurValues);
}

std::string AsciiUnitControl::MinuteUpdate(const std::string& minute) const
{
    // FieldList's line end is all that separates the fields from WHERE.
    return "UPDATE " + TableName() + " \n\r SET " + FieldList(AvgValues) + "WHERE RecMoment='" + minute + "'";
}

void AsciiUnitControl::PushMinuteRow(const std::string& minute)
{
    MinuteSlot& last = LastMinuteSlot();
    // The same minute refreshes the row already inserted with the current averages. A new minute
    // inserts.
    if (minute == last.Get()) {
        context_.Push_MySQL_cmd(MinuteUpdate(minute));
        return;
    }
    // The slot moves to the new minute only when the queue accepted the INSERT.
    if (context_.Push_MySQL_cmd(MinuteInsert(minute))) {
        last.Set(minute);
    }
}

void AsciiUnitControl::Beep() const
{
    Notifier().Beep();
}

std::string AsciiUnitControl::TimeText(TDateTime value)
{
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", value);
}

std::string AsciiUnitControl::MinuteText(TDateTime value)
{
    // Seconds are always 00: 12:34:56 becomes "12:34:00".
    return FormatDateTime("yyyy-mm-dd hh:nn", value) + ":00";
}

std::string AsciiUnitControl::JoinFields(const std::vector<std::pair<std::string, double>>& fields)
{
    std::string text;
    // No separator is added between key and value, so each key carries its own "=". An empty list
    // gives "".
    for (size_t i = 0; i < fields.size(); ++i) {
        text += fields[i].first + SqlFloat(fields[i].second);
        text += i + 1 < fields.size() ? ", " : "\n\r";
    }
    return text;
}

} // namespace orvex
