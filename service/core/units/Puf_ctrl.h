#pragma once
// The flotation panel controller: one poll thread reads the signal set over Modbus, converts
// and averages the values, writes the state and minute records, passes dosing set-points and
// doser coefficients to the panel and journals section mode changes.
//
// Threads: the poll thread owns the link and writes the value blocks; the main thread loads
// the signal set (before Loaded), edits calibrations under SignalsMutex(), stores HARD_WR values
// and sets the request flags. The value blocks are guarded by a short lock of their own so that
// GetValue / SetValue from the main thread never see a torn double. Once Loaded is set, names
// and addressing of the set never change; only calibrations do, under SignalsMutex().

#include "Flyaverage.h"
#include "PollThread.h"
#include "PortChoice.h"
#include "PufRecords.h"
#include "PufSignals.h"
#include "ServiceContext.h"
#include "SignalSetLoader.h"
#include "UnitController.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvex {

class Database;
class FrameRing;
class TModBUS;

class TPUF_control final : public UnitController, public SignalSetLoader {
public:
    TPUF_control(ServiceContext& context, std::string iniFileName);
    ~TPUF_control() override;

    void LoadIni() override;
    void SaveIni() override;
    bool StartReceive() override;
    bool StopReceive() override;

    std::string PortName() const override { return port_.Name(); }
    void SetPortName(const std::string& name) override { port_.SetName(name); }
    int32_t PortSpeed() const override { return port_.Speed(); }
    void SetPortSpeed(int32_t speed) override { port_.SetSpeed(speed); }
    int32_t AverageLen() const override;
    bool SetAverageLen(int32_t length) override;

    // Main thread, while Loaded is false: builds the signal set from the database. False when
    // the load ended early; Loaded then stays false and the set as it was.
    bool LoadSignals(Database& query) override;
    bool Loaded() const override { return loaded_.load(); }
    // Takes a built set as the controller's signal set and sets Loaded (main thread, before the
    // poll thread reads it).
    void SetSignalSet(LoadedSignalSet set);
    // Called once the signal set knows its size, so the signal table view can be reopened.
    void SetSignalViewRefresh(std::function<void()> refresh);

    // Block names: "HARD_RD", "HARD_WR", "SQL_M", "SQL_A" (exact). -1 / false for an unknown
    // block or a name not in the set (the name lookup ignores case).
    double GetValue(const std::string& blockName, const std::string& signalName) const;
    bool SetValue(const std::string& blockName, const std::string& signalName, double value);

    // Hour timer (main thread, every second): rebuilds the current hour's row of hoursum every
    // five minutes and the previous hour's row once after the hour changed.
    void TimerHourUpdateTimer(Database& query);
    // Rebuilds the hoursum row of the hour containing moment. False when a statement failed;
    // the hour then keeps the row it had.
    bool CalcHourSums(TDateTime moment, Database& query);

    int32_t SignalCount() const { return signalCount_.load(); }

    // Period 980 ms, at least 50 ms of pause and 200 ms after a long cycle; a stop waits 500 ms.
    static constexpr PollTiming kPollTiming{
        .periodMs = 980, .minPauseMs = 50, .longCyclePauseMs = 200, .stopWaitMs = 500, .stopPollMs = 50};
    static constexpr int32_t DefaultAverageLen = 60;
    static constexpr int32_t MaxAverageLen = 86'400;

    std::atomic<bool> ReadKD{false};
    std::atomic<bool> WriteKD{false};
    // Result of the last coefficient write, stored before WriteKD is cleared: true only when
    // all four "_KD" channels exist and the panel echoed every write.
    std::atomic<bool> KDWriteConfirmed{false};
    std::atomic<int32_t> KDReadCount{0};

    int32_t WriteRetries = 5;
    int32_t RetriesLeft = 0;
    bool SetPointsPending = false;
    std::array<double, 4> SetPoints{};
    TDateTime LastVectorMoment = 0;

    // Signals whose value is copied instead of averaged (looked up ignoring case).
    const std::vector<std::string> NoAverageNames{"F1R", "F1A", "DSF1", "DPF1", "F2R", "F2A", "DSF2", "DPF2"};

    TDateTime LastSumMoment = 0;
    int32_t LastSumHour = -1;

    // Poll-thread steps, public so that they can be exercised one by one.
    bool HardRead();
    bool TranslateIn();
    bool CalcWorks();
    bool UpdateStateRecord();
    bool Update_PAF_record();
    bool ControlDosers();
    void ConfirmSetPoints();
    bool CheckSectionState(bool first);

    // The link the poll thread uses; created on the first start. Tests may hand in their own.
    std::unique_ptr<TModBUS> Link;
    // The frame of the poll thread (tests hand in their own waiter).
    PollThread& Poll() { return poll_; }
    // The frame monitor of the line, given to the link when it connects; each good read adds
    // its signal's raw and calibrated value. Set by the main thread before the start.
    FrameRing* Frames = nullptr;

private:
    ValueBlock* FindBlock(const std::string& blockName);
    const ValueBlock* FindBlock(const std::string& blockName) const;
    void ThreadEntry();
    void ReceiveLoop();
    bool ConnectLink();
    void ResetAverages();
    void RunCycle();
    bool WriteCoefficients();
    bool TakeNewVector();
    bool WriteSetPoints();
    // Writes value to the panel at the address of signal index. False, with an error event
    // naming the value and nothing sent, when a 32-bit float cannot hold it.
    bool WriteChannelFloat(int index, double value);
    bool ReadSignal(int index, double& value);
    // Adds signal index's raw value and the value TranslateIn will make of it to the frame
    // monitor's record of the read.
    void NoteFrameValue(int index, double raw);
    bool RunHourSums(TDateTime moment, Database& query);
    // block with NaN (NULL in a statement) for every signal not read yet; under valuesMutex_.
    ValueBlock KnownValues(const ValueBlock& block) const;

    ServiceContext& context_;
    std::function<void()> refreshSignalView_;

    PortChoice port_{"COM1", 19200};
    std::atomic<int32_t> averageLen_{DefaultAverageLen};
    std::atomic<int32_t> signalCount_{0};
    std::atomic<bool> loaded_{false};

    std::array<std::unique_ptr<TFlyAverage>, MaxPufSignals> Averages;

    mutable std::mutex valuesMutex_;
    ValueBlock hardRd_;
    ValueBlock hardWr_;
    ValueBlock sqlM_;
    ValueBlock sqlA_;
    ValueBlock prevSqlM_;
    // Signals read at least once since the poll thread started or the set was loaded. One
    // that has not is no sample: it stays out of its average and its columns are NULL.
    std::array<bool, MaxPufSignals> everRead_{};

    int64_t lastSumTick_ = 0;
    bool sumRunOnce_ = false;

    PollThread poll_;
};

} // namespace orvex
