/*
 * Hydrosizer panel controller on AsciiUnitControl. ReadPanel reads two word ranges over the ASCII
 * link into CurValues 1..6, noting the frame each value came from. ProcessValues then adds the two
 * products in slots 7 and 8, pushes the state statement, feeds the averages and queues the minute
 * row built by MinuteInsert.
 */
#include "Pug_ctrl.h"

#include "Asciilink.h"
#include "Utils.h"

#include <array>

namespace orvex {

namespace {

UnitDefaults HydrosizerDefaults()
{
    UnitDefaults defaults;
    defaults.portName = "COM7";
    defaults.portSpeed = 57600;
    defaults.averageLen = 60;
    defaults.valueCount = TPUG_control::kValueCount;
    // Six signals at addresses 100..105 in this order, kind 0.
    const char* names[] = {"PL1_GS", "RV1_GS", "PL2_GS", "RV2_GS", "PL3_GS", "TRTW_GS"};
    uint16_t addr = 100;
    for (const char* name : names) {
        defaults.signals.push_back({name, addr++, 0});
    }
    return defaults;
}

constexpr int kStateWordsAddr = 4; // TRTW_GS at 4, PL3_GS at 5
constexpr int kBlockAddr = 50;     // PL1_GS 50, PL2_GS 55, RV1_GS 60, RV2_GS 65
constexpr int kBlockWords = 16;
constexpr double kProductScale = 0.001;

double Word(int32_t raw)
{
    // Keeps the low 16 bits as unsigned: a raw -1 gives 65535.
    return static_cast<double>(static_cast<uint16_t>(raw));
}

} // namespace

TPUG_control::TPUG_control(ServiceContext& context, std::string iniFileName)
    : AsciiUnitControl(context, std::move(iniFileName), HydrosizerDefaults())
{
    Initialise();
}

TPUG_control::~TPUG_control()
{
    JoinThreads();
}

MinuteSlot& TPUG_control::LastMinuteSlot() const
{
    // One slot shared by every TPUG_control instance.
    static MinuteSlot slot;
    return slot;
}

TAsciiLink* TPUG_control::FindLink()
{
    return Context().FindAsciiLink(kPlantUnits[UNIT_PUG].Link);
}

std::string TPUG_control::PortFailureMessage() const
{
    return "Поток связи c ПУ ГС: Не могу подключить порт " + PortName();
}

bool TPUG_control::ReadPanel()
{
    std::array<int32_t, 2> state{};
    // A failed first read returns before CurValues changes; a failed second one leaves slots 0, 5
    // and 6 already updated.
    if (!Link->GetIntArray(kStateWordsAddr, 2, state, false)) {
        return false;
    }
    CurValues[0] = Now();
    // state[0] is address 4 (TRTW_GS) into slot 6, state[1] address 5 (PL3_GS) into slot 5.
    CurValues[6] = Word(state[0]);
    CurValues[5] = Word(state[1]);
    const uint64_t stateFrame = Link->LastFrame();
    std::array<int32_t, kBlockWords> block{};
    if (!Link->GetIntArray(kBlockAddr, kBlockWords, block, false)) {
        return false;
    }
    // Block index is address minus 50: 0 PL1_GS, 10 RV1_GS (60), 5 PL2_GS (55), 15 RV2_GS (65),
    // placed in slot order 1..4.
    CurValues[1] = Word(block[0]);
    CurValues[2] = Word(block[10]);
    CurValues[3] = Word(block[5]);
    CurValues[4] = Word(block[15]);
    // PL3_GS and TRTW_GS came with the first read, the rest with the block.
    const uint64_t blockFrame = Link->LastFrame();
    // Frames listed in slot order 1..6.
    const std::array<uint64_t, kSignalCount> frames{blockFrame, blockFrame, blockFrame,
                                                    blockFrame, stateFrame, stateFrame};
    return CalibrateCurrent(kSignalCount, frames);
}

void TPUG_control::ProcessValues()
{
    // For example PL1_GS 200 and RV1_GS 50 give RG1_GS = 200 * 50 * 0.001 = 10.
    CurValues[7] = CurValues[1] * CurValues[2] * kProductScale;
    CurValues[8] = CurValues[3] * CurValues[4] * kProductScale;
    Context().Push_MySQL_cmd(StateStatement());
    // Slots 1..8 are averaged; slot 0 holds the time.
    for (size_t k = 1; k < kValueCount; ++k) {
        FeedAverage(k);
    }
    AvgValues[0] = Now();
    PushMinuteRow(MinuteText(AvgValues[0]));
}

std::string TPUG_control::FieldList(const std::vector<double>& v) const
{
    return JoinFields({{"PL1_GS=", v[1]},
                       {"RV1_GS=", v[2]},
                       {"PL2_GS=", v[3]},
                       {"RV2_GS=", v[4]},
                       {"PL3_GS=", v[5]},
                       {"TRTW_GS=", v[6]},
                       {"RG1_GS=", v[7]},
                       {"RG2_GS=", v[8]}});
}

std::string TPUG_control::MinuteInsert(const std::string& minute) const
{
    // The column order matches slots 1..8, which the loop appends in order.
    std::string text = "INSERT INTO pug \n\r(RecMoment, PL1_GS, RV1_GS, PL2_GS, RV2_GS, PL3_GS, TRTW_GS, "
                       "RG1_GS, RG2_GS)\n\r VALUES ('" +
                       minute + "'";
    for (size_t k = 1; k < kValueCount; ++k) {
        text += ", " + SqlFloat(AvgValues[k]);
    }
    return text + ")";
}

} // namespace orvex
