#include "Pkn_ctrl.h"

#include "Asciilink.h"
#include "Utils.h"

#include <array>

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
        {"TNK1", 50, 1},    {"G_1T1", 52, 2},  {"BKK1", 10, 0},     {"TNK2", 51, 1}, {"G_1T20", 53, 2},
        {"BKK20", 11, 0},   {"G_1T21", 54, 2}, {"BKK2", 105, 0},    {"BKK21", 65535, 3},
        {"TNK3", 52, 1},    {"G_1T3", 55, 2},  {"BKK3", 12, 0},     {"TNK_21", 65535, 3},
    };
    return defaults;
}

constexpr int64_t kSignalGapMs = 50;
constexpr int32_t kFirstTotalAddr = 52;
constexpr int32_t kFirstAckAddr = 62;

} // namespace

TPKN_control::TPKN_control(ServiceContext& context, std::string iniFileName)
    : UnitControl(context, std::move(iniFileName), WeigherDefaults())
{
    Initialise();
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
    return Context().FindAsciiLink("AsciiLink_PKN");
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
    const size_t count = SignalNames.size();
    std::vector<std::optional<double>> read(count);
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
        read[i] = PollSignal(i, signal);
        if (read[i]) {
            anyRead = true;
        } else {
            ++ErrorCount;
            if (IsWeigherTotal(signal.name)) {
                read[i] = 0.0;
            }
        }
    }
    // Totals add up within one calendar minute; the first pass of a new minute starts afresh.
    const bool sameMinute = MinuteText(pass) == MinuteText(CurValues[0]);
    for (size_t i = 0; i < count; ++i) {
        if (!read[i]) {
            continue;
        }
        double& current = CurValues[i + 1];
        current = (IsWeigherTotal(SignalNames[i]) && sameMinute) ? current + *read[i] : *read[i];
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

void TPKN_control::ProcessValues()
{
    CurValues[kBKK21] = (CurValues[kBKK20] != 0 && CurValues[kBKK2] != 0) ? 1.0 : 0.0;
    CurValues[kTNK_21] = CurValues[kBKK21] != 0 ? CurValues[kTNK2] : 0.0;
    Context().Push_MySQL_cmd(StateStatement());
    for (size_t k = 1; k < kValueCount; ++k) {
        if (IsWeigherTotal(SignalNames[k - 1])) {
            AvgValues[k] = CurValues[k];
        } else {
            FeedAverage(k);
        }
    }
    AvgValues[0] = CurValues[0];
    PushMinuteRow(MinuteText(AvgValues[0]));
}

std::string TPKN_control::FieldList(const std::vector<double>& v) const
{
    std::vector<std::pair<std::string, double>> fields;
    for (size_t i = 0; i < SignalNames.size(); ++i) {
        fields.emplace_back(SignalNames[i] + "=", v[i + 1]);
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
        text += ", " + SqlFloat(AvgValues[k]);
    }
    return text + ")";
}

} // namespace orvex
