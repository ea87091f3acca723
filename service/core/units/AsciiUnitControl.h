#pragma once
// The base of the controllers of the ASCII-protocol panels (jig, hydrosizer, weigher): settings
// file, the cycle run on the poll-thread frame (PollThread), moving averages and the state and
// minute statements. A unit adds its reads (ReadPanel), its processing and its texts.
//
// Threads: the main thread constructs, starts, stops and edits settings; the poll thread alone
// touches the link, the value vectors, the averages and the minute text. Signals are read by
// the poll thread under SignalsMutex(), so a calibration replaced by the main thread is never
// seen half-written.

#include "Flyaverage.h"
#include "IniFile.h"
#include "PollThread.h"
#include "PortChoice.h"
#include "ServiceContext.h"
#include "UnitController.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

class TAsciiLink;

// The minute text of the minute row last inserted. A jig panel keeps one per controller; the
// hydrosizer and weigher panels keep one for the whole process.
class MinuteSlot {
public:
    std::string Get() const;
    void Set(const std::string& minute);

private:
    mutable std::mutex mutex_;
    std::string minute_;
};

// What differs between the units in their data: defaults and the signal table.
struct UnitDefaults {
    struct Signal {
        const char* name;
        uint16_t addr;
        int32_t kind;
    };
    std::string portName;
    int32_t portSpeed = 57600;
    int32_t averageLen = 60;
    int valueCount = 0; // elements of CurValues / AvgValues, element 0 being the time
    std::vector<Signal> signals;
};

class AsciiUnitControl : public UnitController {
public:
    // Period 980 ms, at least 50 ms of pause, also after a long cycle; a stop waits 1100 ms.
    static constexpr PollTiming kPollTiming{
        .periodMs = 980, .minPauseMs = 50, .longCyclePauseMs = 50, .stopWaitMs = 1100, .stopPollMs = 20};
    static constexpr int kNoDatabaseWaitMs = 100;
    static constexpr int kAfterErrorWaitMs = 300;
    static constexpr int kThreadBusy = -2;

    ~AsciiUnitControl() override;

    // Settings file: each unit's key order; errors leave the values read so far.
    void LoadIni() override;
    void SaveIni() override;

    // Starts a poll thread (which ends at once while an earlier one still runs). False only
    // when no thread could be created.
    bool StartReceive() override;
    // Asks the poll thread to end and waits for it, at most 1100 ms. True when it has ended.
    bool StopReceive() override;

    std::string PortName() const override { return port_.Name(); }
    void SetPortName(const std::string& name) override { port_.SetName(name); }
    int32_t PortSpeed() const override { return port_.Speed(); }
    void SetPortSpeed(int32_t speed) override { port_.SetSpeed(speed); }
    int32_t AverageLen() const override { return averageLen_; }
    bool SetAverageLen(int32_t length) override;

    // Every average sized to AverageLen (refused sizes keep the old one) and emptied.
    void ResetAverages();

    // Body of a poll thread: kThreadBusy when another poll thread of this controller is still
    // inside its body, else 0 after ReceiveLoop.
    int ThreadEntry();
    // Run set-up, then cycles until StopRequested.
    void ReceiveLoop();
    // Steps of the run set-up after the priority: counters, link lookup and opening, averages.
    // False (after its event) when the run must end.
    bool SetUpRun();
    // One cycle's work: count, read, process; unhandled errors beep and wait 300 ms.
    void PollOnce();
    // The frame of the poll thread (tests hand in their own waiter).
    PollThread& Poll() { return poll_; }

    // Reads the panel once into CurValues; errors inside become an error event and false.
    bool HardRead();

    // Minute text of the minute row last inserted.
    std::string LastMinute() const { return LastMinuteSlot().Get(); }

    TAsciiLink* Link = nullptr;
    std::vector<double> CurValues;
    std::vector<double> AvgValues;
    std::vector<TFlyAverage> Averages;

protected:
    AsciiUnitControl(ServiceContext& context, std::string iniFileName, const UnitDefaults& defaults);

    // Construction steps that need the unit's own overrides: settings, averages, counters.
    void Initialise();
    // Ends and joins every poll thread; each unit calls it first in its destructor, so a
    // thread never runs on a half-destroyed object.
    void JoinThreads();

    // --- what each unit provides
    virtual const char* ClassName() const = 0;
    virtual std::string StartMessage() const = 0;
    virtual std::string StopMessage() const = 0;
    // Fixes the unit's number and table name for the run.
    virtual void PrepareRun() {}
    virtual std::string TableName() const = 0;
    virtual TAsciiLink* FindLink() = 0;
    // Whether the opened link may be polled.
    virtual bool LinkUsable() const;
    virtual std::string PortFailureMessage() const = 0;
    virtual bool ReadPanel() = 0;
    virtual void ProcessValues() = 0;
    // "KEY=value, ...\n\r" of a value vector.
    virtual std::string FieldList(const std::vector<double>& values) const = 0;
    virtual std::string MinuteInsert(const std::string& minute) const = 0;
    virtual MinuteSlot& LastMinuteSlot() const = 0;
    virtual void OnStartReceive() {}
    // [main] keys; the default is PortName, PortSpeed, AverageLen both ways.
    virtual void LoadMainKeys(const IniFile& ini);
    virtual void SaveMainKeys(IniFile& ini) const;
    virtual bool ReadsKind() const { return false; }

    // --- helpers for the units
    // AverageLen as a settings file gives it; the averages refuse a bad length at the next run.
    void StoreAverageLen(int32_t length) { averageLen_ = length; }
    ServiceContext& Context() const { return context_; }
    TDateTime Now() const { return context_.GetClock().Now(); }
    // Calibrated value of raw through signal index's table; nullopt (a failed read, with its
    // event) when the table makes it infinite or NaN.
    // The value goes to the frame monitor with exchange frame (the link's last one when 0).
    std::optional<double> CalibrateSignal(size_t index, double raw, uint64_t frame = 0) const;
    // Calibrates CurValues[1..count] in place, signal k-1 for element k. False (a failed read,
    // with its event) when a value came out infinite or NaN. The values go to the frame monitor
    // with the exchange they came from: frames[k-1] for element k, the link's last exchange
    // where frames gives none.
    bool CalibrateCurrent(size_t count, std::span<const uint64_t> frames = {});
    // Hands a value read from exchange frame (the link's last one when 0) to the frame monitor.
    void NoteFrameValue(uint64_t frame, size_t index, double raw, double calibrated) const;
    // Feeds Averages[k] with CurValues[k] and takes its average into AvgValues[k].
    void FeedAverage(size_t k);
    // "UPDATE <table>_state\n\rSET RecMoment='<time>', <fields of CurValues>"
    std::string StateStatement() const;
    // "UPDATE <table> \n\r SET <fields of AvgValues>WHERE RecMoment='<minute>'"
    std::string MinuteUpdate(const std::string& minute) const;
    // Queues the minute row: an UPDATE while minute is the last one inserted, else the INSERT.
    // The minute counts as inserted only once the queue took the INSERT, so a refused one is
    // tried again next cycle.
    void PushMinuteRow(const std::string& minute);
    void Beep() const;
    void SleepMs(int64_t ms) const { poll_.Wait(std::chrono::milliseconds(ms)); }

    static std::string TimeText(TDateTime value);
    static std::string MinuteText(TDateTime value);
    // Joins "key" + value pairs with ", " and ends with "\n\r".
    static std::string JoinFields(const std::vector<std::pair<std::string, double>>& fields);

private:
    void RunCycle();
    // An error that escaped a cycle's work: error event, beep, 300 ms.
    void AfterCycleError(const std::string& what);

    ServiceContext& context_;
    PortChoice port_;
    std::atomic<int32_t> averageLen_;

    PollThread poll_;
};

} // namespace orvex
