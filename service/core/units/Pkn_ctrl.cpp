#include "Pkn_ctrl.h"

#include "Asciilink.h"
#include "Eventlog.h"
#include "FileWrite.h"
#include "NumberText.h"
#include "Utils.h"

#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>

namespace orvex {

namespace {

UnitDefaults WeigherDefaults()
{
    UnitDefaults defaults;
    defaults.portName = "COM9";
    defaults.portSpeed = 57600;
    defaults.averageLen = 60;
    defaults.valueCount = TPKN_control::kValueCount;
    defaults.signals = {
        {"TNK1", 50, 1},  {"G_1T1", 52, 2},  {"BKK1", 10, 0},      {"TNK2", 51, 1},     {"G_1T20", 53, 2},
        {"BKK20", 11, 0}, {"G_1T21", 54, 2}, {"BKK2", 105, 0},     {"BKK21", 65535, 3}, {"TNK3", 52, 1},
        {"G_1T3", 55, 2}, {"BKK3", 12, 0},   {"TNK_21", 65535, 3},
    };
    return defaults;
}

constexpr int64_t kSignalGapMs = 50;
constexpr int32_t kFirstTotalAddr = 52;
constexpr int32_t kFirstAckAddr = 62;
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
const char* const kTotalsEnding = ".totals";

// "yyyy-mm-dd hh:nn:00", as MinuteText makes it.
bool IsMinuteText(const std::string& text)
{
    static const std::string pattern = "dddd-dd-dd dd:dd:00";
    if (text.size() != pattern.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

TPKN_control::TPKN_control(ServiceContext& context, std::string iniFileName)
    : AsciiUnitControl(context, std::move(iniFileName), WeigherDefaults()),
      totalsPath_(TotalsPathFor(IniFileName)),
      everRead_(kValueCount, false)
{
    Initialise();
    LoadTotals();
}

std::string TPKN_control::TotalsPathFor(const std::string& iniFileName)
{
    const size_t slash = iniFileName.find_last_of('/');
    const size_t dot = iniFileName.find_last_of('.');
    const bool hasEnding = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasEnding ? iniFileName.substr(0, dot) : iniFileName) + kTotalsEnding;
}

// The sums live in the file rather than being read back from the minute row at start: the
// database may be away, or the spool may still hold the old process's last UPDATEs, when the
// new process takes its first total. A file the size of a few lines costs one sync per total.
void TPKN_control::LoadTotals()
{
    std::ifstream in(totalsPath_);
    std::string minute;
    if (!in || !std::getline(in, minute)) {
        return;
    }
    if (!IsMinuteText(minute)) {
        PutErrorEvent("Файл итогов минуты ПКН " + totalsPath_ + " повреждён: итоги минуты начаты с нуля.");
        return;
    }
    std::vector<double> sums(kValueCount, 0.0);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        double value = 0;
        if (eq == std::string::npos || !TryTextToDouble(line.substr(eq + 1), value)) {
            PutErrorEvent("Файл итогов минуты ПКН " + totalsPath_ + " повреждён: итоги минуты начаты с нуля.");
            return;
        }
        for (size_t i = 0; i < SignalNames.size(); ++i) {
            if (SignalNames[i] == line.substr(0, eq) && IsWeigherTotal(SignalNames[i])) {
                sums[i + 1] = value;
            }
        }
    }
    for (size_t i = 0; i < SignalNames.size(); ++i) {
        if (IsWeigherTotal(SignalNames[i])) {
            CurValues[i + 1] = sums[i + 1];
        }
    }
    totalsMinute_ = minute;
    resumedMinute_ = minute;
}

void TPKN_control::SaveTotals()
{
    std::string text = totalsMinute_ + "\n";
    for (size_t i = 0; i < SignalNames.size(); ++i) {
        if (IsWeigherTotal(SignalNames[i])) {
            text += SignalNames[i] + "=" + FloatToText(CurValues[i + 1]) + "\n";
        }
    }
    std::string error;
    if (ReplaceFile(totalsPath_, text, 0644, true, error)) {
        totalsSaveFailed_ = false;
        return;
    }
    if (!totalsSaveFailed_) {
        PutErrorEvent("Не могу записать итоги минуты ПКН: " + error);
    }
    totalsSaveFailed_ = true;
}

void TPKN_control::PrepareRun()
{
    everRead_.assign(kValueCount, false);
}

TPKN_control::~TPKN_control()
{
    JoinThreads();
}

bool TPKN_control::IsWeigherTotal(const std::string& signalName)
{
    return signalName.find("G_1") != std::string::npos;
}

MinuteSlot& TPKN_control::LastMinuteSlot() const
{
    static MinuteSlot slot;
    return slot;
}

TAsciiLink* TPKN_control::FindLink()
{
    return Context().FindAsciiLink(kPlantUnits[UNIT_PKN].Link);
}

std::string TPKN_control::PortFailureMessage() const
{
    return "Поток связи c ПКН: Не могу подключить порт " + PortName();
}

bool TPKN_control::ReadPanel()
{
    if (!Link->Active()) {
        return false;
    }
    const TDateTime pass = Now();
    // Totals add up within one calendar minute; the first pass of a new minute starts afresh.
    const std::string minute = MinuteText(pass);
    if (minute != totalsMinute_) {
        for (size_t i = 0; i < SignalNames.size(); ++i) {
            if (IsWeigherTotal(SignalNames[i])) {
                CurValues[i + 1] = 0.0;
            }
        }
        totalsMinute_ = minute;
    }
    const size_t count = SignalNames.size();
    bool anyRead = false;
    for (size_t i = 0; i < count; ++i) {
        const SignalView signal = ViewSignal(i);
        if (signal.kind == kKindDerived || signal.kind == kKindUnused || signal.addr >= kFirstUnpolledAddr) {
            continue;
        }
        SleepMs(kSignalGapMs);
        if (i != 0) {
            ++CycleCounter;
        }
        const std::optional<double> read = PollSignal(i, signal);
        if (!read) {
            // A failed total adds nothing; any other signal keeps its value.
            ++ErrorCount;
            continue;
        }
        anyRead = true;
        everRead_[i + 1] = true;
        if (!IsWeigherTotal(SignalNames[i])) {
            CurValues[i + 1] = *read;
            continue;
        }
        // Taken over (and forgotten by the panel): on disk before the next exchange.
        CurValues[i + 1] += *read;
        if (*read != 0) {
            SaveTotals();
        }
    }
    CurValues[0] = pass;
    return anyRead;
}

TPKN_control::SignalView TPKN_control::ViewSignal(size_t i) const
{
    std::lock_guard lock(SignalsMutex());
    return {Signals.at(i).SignalName, Signals[i].Addr, Signals[i].Kind};
}

std::optional<double> TPKN_control::PollSignal(size_t i, const SignalView& signal)
{
    if (signal.kind == kKindBit) {
        std::array<bool, 1> bit{};
        if (!Link->GetBitArray(signal.addr, 1, bit)) {
            return std::nullopt;
        }
        NoteFrameValue(0, i, bit[0] ? 1.0 : 0.0, bit[0] ? 1.0 : 0.0);
        return bit[0] ? 1.0 : 0.0;
    }
    if (signal.kind != kKindWord && signal.kind != kKindLong) {
        return std::nullopt;
    }
    const bool isLong = signal.kind == kKindLong;
    std::array<int32_t, 1> value{};
    if (!Link->GetIntArray(signal.addr, 1, value, isLong)) {
        return std::nullopt;
    }
    // The frame monitor shows the value with its read, not with the acknowledgement after it.
    const uint64_t frame = Link->LastFrame();
    if (isLong && IsWeigherTotal(signal.name) && value[0] > 0 && !Acknowledge(signal.addr, value[0])) {
        return std::nullopt;
    }
    const double raw = isLong ? static_cast<double>(value[0]) : static_cast<double>(static_cast<uint16_t>(value[0]));
    return CalibrateSignal(i, raw, frame);
}

bool TPKN_control::Acknowledge(int32_t longAddr, int32_t total)
{
    const int32_t block = kFirstAckAddr + 2 * (longAddr - kFirstTotalAddr);
    ++AckSequence;
    const std::array<int32_t, 2> ack{total, AckSequence};
    // The panel's answer to the write is not trusted; the read-back decides.
    Link->SetIntArray(block, 2, ack, true);
    for (int attempt = 1; attempt <= kAckAttempts; ++attempt) {
        std::array<int32_t, 1> readBack{};
        if (Link->GetIntArray(block + 1, 1, readBack, true)) {
            return readBack[0] == AckSequence;
        }
        if (attempt < kAckAttempts) {
            SleepMs(kSignalGapMs);
        }
    }
    return false;
}

void TPKN_control::DeriveValues()
{
    // A bit known to be off decides the conveyor pair alone; otherwise both must be known.
    const auto known = [this](size_t k) { return static_cast<bool>(everRead_[k]); };
    const bool off = (known(kBKK20) && CurValues[kBKK20] == 0) || (known(kBKK2) && CurValues[kBKK2] == 0);
    const bool on = known(kBKK20) && known(kBKK2) && !off;
    CurValues[kBKK21] = on ? 1.0 : 0.0;
    everRead_[kBKK21] = on || off;
    CurValues[kTNK_21] = on ? CurValues[kTNK2] : 0.0;
    everRead_[kTNK_21] = off || (on && known(kTNK2));
}

double TPKN_control::Known(const std::vector<double>& values, size_t k) const
{
    return everRead_[k] || IsWeigherTotal(SignalNames[k - 1]) ? values[k] : kNoValue;
}

void TPKN_control::ProcessValues()
{
    DeriveValues();
    Context().Push_MySQL_cmd(StateStatement());
    for (size_t k = 1; k < kValueCount; ++k) {
        if (IsWeigherTotal(SignalNames[k - 1])) {
            AvgValues[k] = CurValues[k];
        } else if (everRead_[k]) {
            // A value never read is no sample: it stays out of the average.
            FeedAverage(k);
        }
    }
    AvgValues[0] = CurValues[0];
    const std::string minute = MinuteText(AvgValues[0]);
    const bool inserting = minute != LastMinute();
    PushMinuteRow(minute);
    if (minute != resumedMinute_) {
        resumedMinute_.clear();
    } else if (inserting && LastMinute() == minute) {
        // The process before this one may have inserted the row: the INSERT then meets the
        // duplicate key, and this UPDATE puts the carried totals over the row either way.
        Context().Push_MySQL_cmd(MinuteUpdate(minute));
        resumedMinute_.clear();
    }
}

std::string TPKN_control::FieldList(const std::vector<double>& v) const
{
    std::vector<std::pair<std::string, double>> fields;
    for (size_t i = 0; i < SignalNames.size(); ++i) {
        fields.emplace_back(SignalNames[i] + "=", Known(v, i + 1));
    }
    return JoinFields(fields);
}

std::string TPKN_control::MinuteInsert(const std::string& minute) const
{
    std::string text = "INSERT INTO pkn \n\r(RecMoment";
    for (const auto& name : SignalNames) {
        text += ", " + name;
    }
    text += ")\r\n VALUES ('" + minute + "'";
    for (size_t k = 1; k < kValueCount; ++k) {
        text += ", " + SqlFloat(Known(AvgValues, k));
    }
    return text + ")";
}

} // namespace orvex
