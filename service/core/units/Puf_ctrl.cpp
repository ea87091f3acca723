/*
 * Runs the flotation panel controller's poll thread and its per-cycle pipeline. HardRead fills
 * hardRd_ with raw Modbus readings, TranslateIn calibrates them into sqlM_, and CalcWorks feeds
 * the running averages into sqlA_; RunCycle then calls the state record, doser control, section
 * check and minute record. The main thread hands over the set through LoadSignals / SetSignalSet,
 * which sets Loaded, and until then the loop only waits. GetValue / SetValue share the value
 * blocks under valuesMutex_, and calibrations are shared under SignalsMutex(). StartReceive zeroes
 * the blocks before the thread exists, and the destructor requests a stop before joining.
 */
#include "Puf_ctrl.h"

#include "Database.h"
#include "Eventlog.h"
#include "Modbusio.h"
#include "UnitIni.h"
#include "UserNotifier.h"
#include "Utils.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

namespace orvex {

namespace {

constexpr const char* kAverageSizeMessage = "Нельзя устанавливать размер среднего менше чем 2.";
constexpr auto kWaitForSignalSet = std::chrono::milliseconds(100);
constexpr auto kAfterCycleSleep = std::chrono::milliseconds(50);

// Accepts 1..MaxAverageLen (86'400); zero, negative and larger lengths are refused.
bool ValidAverageLen(int32_t length)
{
    return length >= 1 && length <= TPUF_control::MaxAverageLen;
}

} // namespace

// LastVectorMoment starts at the clock's current time; poll_ runs on the same clock with
// kPollTiming.
TPUF_control::TPUF_control(ServiceContext& context, std::string iniFileName)
    : UnitController(std::move(iniFileName)),
      LastVectorMoment(context.GetClock().Now()),
      context_(context),
      poll_(context.GetClock(), kPollTiming)
{
}

TPUF_control::~TPUF_control()
{
    // Set before Join so that a running ReceiveLoop leaves its while loop and the join can return.
    StopRequested = true;
    poll_.Join();
}

int32_t TPUF_control::AverageLen() const
{
    return averageLen_.load();
}

bool TPUF_control::SetAverageLen(int32_t length)
{
    // A refused length leaves averageLen_ as it was and shows the error message to the user.
    if (!ValidAverageLen(length)) {
        Notifier().ShowMessage(kAverageSizeMessage, "Ошибка", MessageKind::Error);
        return false;
    }
    // Only the stored length changes; existing averages take it at the next ResetAverages (a
    // poll-thread start), new ones when SetSignalSet creates them.
    averageLen_ = length;
    return true;
}

void TPUF_control::LoadIni()
{
    IniFile ini(IniFileName);
    // The current settings are the defaults, so keys the ini lacks keep the present port, speed
    // and length.
    UnitMainSettings main{PortName(), PortSpeed(), AverageLen()};
    ReadUnitMain(ini, main);
    SetPortName(main.PortName);
    SetPortSpeed(main.PortSpeed);
    // Called only on a change, so an unchanged length raises no message; a refused new length
    // keeps the old one.
    if (main.AverageLen != AverageLen())
        SetAverageLen(main.AverageLen);
    // Held while ReadSignals edits the calibrations the poll thread reads under the same mutex.
    std::lock_guard lock(SignalsMutex());
    ReadSignals(ini, Signals, false);
}

void TPUF_control::SaveIni()
{
    IniFile ini(IniFileName);
    // The signals lock covers only WriteSignals and is released before EndUpdate; an EndUpdate
    // failure becomes an error event with the ini's last error.
    ini.BeginUpdate();
    WriteUnitMain(ini, UnitMainSettings{PortName(), PortSpeed(), AverageLen()});
    {
        std::lock_guard lock(SignalsMutex());
        WriteSignals(ini, Signals);
    }
    if (!ini.EndUpdate())
        PutErrorEvent("Не могу записать " + IniFileName + ": " + ini.LastError());
}

void TPUF_control::SetSignalViewRefresh(std::function<void()> refresh)
{
    refreshSignalView_ = std::move(refresh);
}

bool TPUF_control::LoadSignals(Database& query)
{
    LoadedSignalSet set;
    // On failure the old set and Loaded stay untouched.
    if (!LoadSignalSet(query, set, refreshSignalView_))
        return false;
    SetSignalSet(std::move(set));
    return true;
}

void TPUF_control::SetSignalSet(LoadedSignalSet set)
{
    std::lock_guard lock(SignalsMutex());
    SignalNames = std::move(set.names);
    Signals = std::move(set.signals);
    // The poll thread may have started before the set arrived: size the new averages here.
    for (size_t i = 0; i < Signals.size(); ++i)
        if (!Averages[i]) {
            // Only empty slots get a new average; existing ones keep their samples.
            Averages[i] = std::make_unique<TFlyAverage>(Signals[i].SignalName);
            Averages[i]->SetSize(AverageLen());
        }
    // Count and set are in place before loaded_ is stored last, so the poll thread, which waits on
    // Loaded, never sees a half-built set.
    signalCount_ = static_cast<int32_t>(Signals.size());
    {
        std::lock_guard values(valuesMutex_);
        // Clearing everRead_ makes old readings of reused slots count as no sample.
        everRead_.fill(false);
    }
    loaded_ = true;
}

ValueBlock* TPUF_control::FindBlock(const std::string& blockName)
{
    // Delegates to the const overload; casting the const away is sound because *this is non-const
    // here.
    return const_cast<ValueBlock*>(std::as_const(*this).FindBlock(blockName));
}

const ValueBlock* TPUF_control::FindBlock(const std::string& blockName) const
{
    // Block names compare exactly, case included, unlike signal names.
    if (blockName == "HARD_RD")
        return &hardRd_;
    if (blockName == "HARD_WR")
        return &hardWr_;
    if (blockName == "SQL_M")
        return &sqlM_;
    if (blockName == "SQL_A")
        return &sqlA_;
    return nullptr;
}

double TPUF_control::GetValue(const std::string& blockName, const std::string& signalName) const
{
    const ValueBlock* block = FindBlock(blockName);
    const int index = FindSignalName(SignalNames, signalName);
    // The index check keeps the lookup inside the MaxPufSignals-sized arrays; -1 can also be a
    // real stored value.
    if (!block || index < 0 || index >= MaxPufSignals)
        return -1;
    std::lock_guard lock(valuesMutex_);
    return block->Value[index];
}

bool TPUF_control::SetValue(const std::string& blockName, const std::string& signalName, double value)
{
    ValueBlock* block = FindBlock(blockName);
    const int index = FindSignalName(SignalNames, signalName);
    if (!block || index < 0 || index >= MaxPufSignals)
        return false;
    std::lock_guard lock(valuesMutex_);
    block->Value[index] = value;
    return true;
}

bool TPUF_control::StartReceive()
{
    // A start while running or while the thread is alive is a no-op that reports success.
    if (Running || poll_.Alive())
        return true;
    StopRequested = false;
    // Zeroed here, before the thread exists: the doser page may store coefficients for a write
    // as soon as the controller runs, and zeroing them on the thread would send zeros to the panel.
    {
        std::lock_guard lock(valuesMutex_);
        hardRd_ = hardWr_ = sqlM_ = sqlA_ = ValueBlock{};
        everRead_.fill(false);
    }
    // The result is poll_.Start's.
    return poll_.Start([this] { ThreadEntry(); });
}

bool TPUF_control::StopReceive()
{
    StopRequested = true;
    poll_.WaitForEnd();
    // True only when Running is already cleared once WaitForEnd returns.
    return !Running;
}

void TPUF_control::ThreadEntry()
{
    bool expected = false;
    // Only the first entry switches Running on; any later entry returns without running a second
    // loop on the same link.
    if (!Running.compare_exchange_strong(expected, true))
        return;
    // Every exception is caught here so that Running is cleared below whatever ReceiveLoop throws.
    try {
        ReceiveLoop();
    } catch (const std::exception& e) {
        PutErrorEvent(std::string("Ошибка в потоке контроля ПУФ: ") + e.what());
    } catch (...) {
        PutErrorEvent("Ошибка в потоке контроля ПУФ.");
    }
    Running = false;
}

bool TPUF_control::ConnectLink()
{
    // Created lazily, so a link handed in beforehand is kept.
    if (!Link)
        Link = std::make_unique<TModBUS>();
    // Passed on every call, so a monitor set after the link was created is still picked up.
    if (Frames)
        Link->SetFrameRing(Frames);
    // An already connected link is reused without reconnecting or renaming its port.
    if (Link->Connected)
        return true;
    Link->PortName = PortName();
    if (Link->Connect(PortSpeed()))
        return true;
    PutEvent("Не могу подключить порт " + Link->PortName);
    return false;
}

void TPUF_control::ResetAverages()
{
    // Read once so that every average gets the same size.
    const int32_t length = AverageLen();
    for (auto& average : Averages) {
        if (!average)
            continue;
        average->SetSize(length);
        average->Reset();
    }
}

void TPUF_control::ReceiveLoop()
{
    // Without a connected link the thread ends at once and ThreadEntry clears Running.
    if (!ConnectLink())
        return;
    PollThread::RaiseThreadPriority();
    ResetAverages();
    // Reset so that RunCycle sees its first real cycle as 1.
    CycleCounter = 0;
    while (!StopRequested) {
        // Taken before the work so that Pace measures the whole cycle.
        const int64_t start = poll_.CycleStart();
        // Until the set arrives the loop polls every 100 ms without counting a cycle.
        if (!Loaded()) {
            poll_.Wait(kWaitForSignalSet);
            continue;
        }
        ++CycleCounter;
        RunCycle();
        // At least 50 ms of pause, then Pace pads the cycle towards the 980 ms period.
        poll_.Wait(kAfterCycleSleep);
        poll_.Pace(start, StopRequested);
    }
    Link->Disconnect();
    context_.Add_log_record("<<< Поток контроля ПУФ. >>>", "СЛУЖБА ПРИЕМА", 0, "");
}

void TPUF_control::RunCycle()
{
    const bool first = CycleCounter == 1;
    try {
        // Short-circuit: the first failing step skips the rest and counts one error for the cycle;
        // ControlDosers runs only after all four succeeded, and its result is ignored.
        if (!HardRead() || !TranslateIn() || !UpdateStateRecord() || !CalcWorks()) {
            ++ErrorCount;
            return;
        }
        ControlDosers();
        // false here means a mode change was journaled, not a failure
        CheckSectionState(first);
        if (!Update_PAF_record())
            ++ErrorCount;
    } catch (const std::exception& e) {
        // Exceptions beep and are journaled but do not add to ErrorCount.
        Notifier().Beep();
        PutErrorEvent(std::string("Ошибка в цикле контроля ПУФ: ") + e.what());
    } catch (...) {
        Notifier().Beep();
        PutErrorEvent("Ошибка в цикле контроля ПУФ.");
    }
}

bool TPUF_control::ReadSignal(int index, double& value)
{
    const TSignalSet& signal = Signals[index];
    // Set for each signal, as signals on different devices share one link.
    Link->DevAddr = signal.DevNum;
    // A nonzero Kind is read as a float, zero as a word.
    if (signal.Kind != 0) {
        float number = 0;
        // a NaN or infinity would poison the averages and every statement after it
        if (!Link->ReadFloat(signal.Addr, number) || !std::isfinite(number))
            return false;
        value = number;
        NoteFrameValue(index, value);
        return true;
    }
    int32_t word = 0;
    if (!Link->ReadWord(signal.Addr, word))
        return false;
    value = word;
    NoteFrameValue(index, value);
    return true;
}

void TPUF_control::NoteFrameValue(int index, double raw)
{
    FrameRing* frames = Link->Frames();
    // Without a frame monitor nothing is noted.
    if (!frames)
        return;
    double calibrated = raw;
    {
        std::lock_guard lock(SignalsMutex());
        // The same rule as TranslateIn: copied ("Z") names keep their raw value as calibrated.
        if (!IsCopiedName(SignalNames[index]))
            calibrated = Calibrate(raw, &Signals[index].Calibration);
    }
    const FrameValue note = FrameValue::Make(SignalNames[index], raw, calibrated);
    frames->Annotate(Link->LastFrame(), {&note, 1});
}

bool TPUF_control::HardRead()
{
    const int32_t count = SignalCount();
    // A count outside 1..90 fails the whole read, so signals 91..100 are never polled.
    if (count < 1 || count > MaxPolledPufSignals || !Link || !Link->Connected)
        return false;
    try {
        {
            std::lock_guard lock(valuesMutex_);
            // Cleared and stamped at the start of each pass.
            hardRd_ = ValueBlock{};
            hardRd_.Moment = context_.GetClock().Now();
        }
        KDReadCount = 0;
        int successes = 0;
        // Sampled once so that a request arriving mid-pass does not mix modes within it.
        const bool readKD = ReadKD;
        for (int i = 0; i < count; ++i) {
            const std::string& name = SignalNames[i];
            if (name.empty() || IsWriteChannel(name) || (!readKD && IsCoefficientName(name)))
                continue;
            if (i > 0 && CycleCounter > 1)
                ++CycleCounter;
            double value = 0;
            const bool ok = ReadSignal(i, value);
            {
                std::lock_guard lock(valuesMutex_);
                // A failed read is stored as -1, which TranslateIn skips, so sqlM_ keeps the
                // previous value.
                hardRd_.Value[i] = ok ? value : -1;
            }
            if (ok) {
                ++successes;
                if (readKD && IsCoefficientName(name))
                    Notifier().Beep();
            } else {
                ++ErrorCount;
                PutEvent("Сбой чтения сигнала " + name);
            }
            // Counts coefficient channels visited in this pass, whether the read succeeded or not.
            if (IsCoefficientName(name))
                ++KDReadCount;
        }
        // Four or more coefficient channels end the request after one pass; with three or fewer,
        // ReadKD stays set and they are read again next cycle.
        if (KDReadCount > 3)
            ReadKD = false;
        // Runs after this pass's reads.
        if (SetPointsPending)
            ConfirmSetPoints();
        // One successful read is enough for the cycle to go on.
        return successes > 0;
    } catch (const std::exception&) {
        PutErrorEvent("Ошибка в функции  HardRead()");
        return false;
    }
}

bool TPUF_control::TranslateIn()
{
    try {
        // Order: SignalsMutex() first, then valuesMutex_; other code taking both must keep this
        // order.
        std::lock_guard signalsLock(SignalsMutex());
        std::lock_guard lock(valuesMutex_);
        const int32_t count = SignalCount();
        for (int i = 0; i < count; ++i) {
            const std::string& name = SignalNames[i];
            const double raw = hardRd_.Value[i];
            // Skipped slots (failed reads) leave sqlM_ and everRead_ as they were.
            if (name.empty() || raw == -1)
                continue;
            const double value = IsCopiedName(name) ? raw : Calibrate(raw, &Signals[i].Calibration);
            // An extreme table can make a sound reading infinite: a failed read, the value
            // as before.
            if (!std::isfinite(value)) {
                hardRd_.Value[i] = -1;
                ++ErrorCount;
                PutEvent("Сбой чтения сигнала " + name);
                continue;
            }
            sqlM_.Value[i] = value;
            everRead_[i] = true;
        }
        // Stamped even when no value changed.
        sqlM_.Moment = context_.GetClock().Now();
        return true;
    } catch (const std::exception&) {
        PutErrorEvent("!!! Ошибка в функции TranslateIn() !!!");
        return false;
    }
}

bool TPUF_control::CalcWorks()
{
    try {
        std::lock_guard lock(valuesMutex_);
        const int32_t count = SignalCount();
        for (int i = 0; i < count; ++i) {
            const std::string& name = SignalNames[i];
            if (name.empty() || IsWriteChannel(name))
                continue;
            // Not read yet: the zero it holds is no reading (a failed read later holds the
            // last value, which is fed again).
            if (!everRead_[i])
                continue;
            // Copied names, NoAverageNames matches (ignoring case, e.g. "f1r") and slots without
            // an average pass sqlM_ straight into sqlA_.
            if (IsCopiedName(name) || FindSignalName(NoAverageNames, name) >= 0 || !Averages[i]) {
                sqlA_.Value[i] = sqlM_.Value[i];
                continue;
            }
            // Fed every cycle, so a failed read feeds the last value again.
            Averages[i]->SetNewData(sqlM_.Value[i]);
            Averages[i]->SetAccepted(true);
            sqlA_.Value[i] = Averages[i]->GetAverage();
        }
        sqlA_.Moment = context_.GetClock().Now();
        return true;
    } catch (const std::exception&) {
        PutErrorEvent("!!! Ошибка в функции CalcWorks() !!!");
        return false;
    }
}

} // namespace orvex
