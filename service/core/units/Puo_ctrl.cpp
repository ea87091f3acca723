/*
 * Jig unit controller on AsciiUnitControl. PrepareRun picks the jig by PUO_index, and the jig
 * decides the link and the table. ReadPanel reads kWordCount words into CurValues from slot 1.
 * ProcessValues derives RAB and NRAB, pushes the state statement, averages, queues the minute row
 * and journals changes of the working and loaded states.
 */
#include "Puo_ctrl.h"

#include "Asciilink.h"
#include "Eventlog.h"
#include "UnitIni.h"
#include "Utils.h"

#include <array>
#include <exception>

namespace orvex {

namespace {

UnitDefaults JigDefaults()
{
    UnitDefaults defaults;
    defaults.portName = "COM5";
    defaults.portSpeed = 57600;
    defaults.averageLen = 60;
    defaults.valueCount = TPUO_control::kValueCount;
    // Sixteen signals at addresses 100..115 in this order, kind 0.
    const char* names[] = {"TPST_1", "TPST_2", "TPST_3", "ZPST_1", "ZPST_2", "ZPST_3", "TIN", "TOUT",
                           "TPAUSA", "KKP",    "TS_1",   "TS_2",   "TS_3",   "TN",     "TU",  "PLOW"};
    uint16_t addr = 100;
    for (const char* name : names) {
        defaults.signals.push_back({name, addr++, 0});
    }
    return defaults;
}

// Above this share of working cycles in the averaging window the unit counts as working.
constexpr double kStateThreshold = 0.25;
// NRAB needs TN strictly above this.
constexpr double kLoadedTN = 100.0;

} // namespace

TPUO_control::TPUO_control(ServiceContext& context, std::string iniFileName)
    : AsciiUnitControl(context, std::move(iniFileName), JigDefaults())
{
    Initialise();
}

TPUO_control::~TPUO_control()
{
    JoinThreads();
}

std::string TPUO_control::StartMessage() const
{
    return "Запуск приема данных для ПУО №" + std::to_string(PUO_index);
}

std::string TPUO_control::StopMessage() const
{
    return "ЗАВЕРШЕНИЕ приема данных для ПУО №" + std::to_string(PUO_index);
}

void TPUO_control::PrepareRun()
{
    // Must run before FindLink and the statements, which use number_, jig_ and table_; without a
    // jig the table is "pu" plus the number, e.g. PUO_index 3 gives "pu3".
    number_ = std::to_string(PUO_index);
    jig_ = JigUnit(PUO_index);
    table_ = jig_ != nullptr ? jig_->Table : "pu" + number_;
}

TAsciiLink* TPUO_control::FindLink()
{
    // A number without a jig of its own has no link.
    return jig_ != nullptr ? Context().FindAsciiLink(jig_->Link) : nullptr;
}

bool TPUO_control::LinkUsable() const
{
    // An emulated link counts as usable even when not active.
    return Link->Active() || Link->EmulFlag();
}

std::string TPUO_control::PortFailureMessage() const
{
    // The "c" after "связи" is the Latin letter, as the journal readers expect it.
    return "Поток связи c ПУО №" + number_ + ": Не могу подключить порт " + PortName();
}

void TPUO_control::LoadMainKeys(const IniFile& ini)
{
    // Each key defaults to the current value.
    StoreAverageLen(ini.ReadInteger(kUnitMainSection, "AverageLen", AverageLen()));
    PUO_index = ini.ReadInteger(kUnitMainSection, "PUO_index", PUO_index);
    SQL_prefix = ini.ReadString(kUnitMainSection, "SQL_prefix", SQL_prefix);
    SetPortName(ini.ReadString(kUnitMainSection, "PortName", PortName()));
    SetPortSpeed(ini.ReadInteger(kUnitMainSection, "PortSpeed", PortSpeed()));
}

void TPUO_control::SaveMainKeys(IniFile& ini) const
{
    ini.WriteInteger(kUnitMainSection, "AverageLen", AverageLen());
    ini.WriteString(kUnitMainSection, "PortName", PortName());
    ini.WriteInteger(kUnitMainSection, "PortSpeed", PortSpeed());
    ini.WriteInteger(kUnitMainSection, "PUO_index", PUO_index);
    ini.WriteString(kUnitMainSection, "SQL_prefix", SQL_prefix);
}

bool TPUO_control::ReadPanel()
{
    std::array<int32_t, kWordCount> words{};
    // A failed read counts an error and leaves CurValues unchanged.
    if (!Link->GetIntArray(kFirstWordAddr, kWordCount, words, false)) {
        ++ErrorCount;
        return false;
    }
    CurValues[0] = Now();
    for (int k = 1; k <= kWordCount; ++k) {
        // Word k-1 goes to slot k as an unsigned 16-bit value.
        CurValues[k] = static_cast<double>(static_cast<uint16_t>(words[k - 1]));
    }
    return CalibrateCurrent(kWordCount);
}

void TPUO_control::ProcessValues()
{
    // For example KKP 3 and TN 120 give RAB 1 and NRAB 1; TN 80 gives NRAB 0; KKP 0 gives both 0.
    CurValues[kRAB] = CurValues[kKKP] > 0 ? 1.0 : 0.0;
    CurValues[kNRAB] = (CurValues[kRAB] != 0 && CurValues[kTN] > kLoadedTN) ? 1.0 : 0.0;
    // A throwing push skips the averages, the minute row and the state report for this cycle.
    try {
        Context().Push_MySQL_cmd(StateStatement());
    } catch (const std::exception&) {
        PutErrorEvent("Ошибка в FormMain->Push_MySQL_cmd.");
        Beep();
        ++ErrorCount;
        return;
    }
    for (size_t k = 1; k < kValueCount; ++k) {
        FeedAverage(k);
    }
    AvgValues[0] = Now();
    PushMinuteRow(MinuteText(AvgValues[0]));
    ReportWorkingState();
}

std::string TPUO_control::FieldList(const std::vector<double>& v) const
{
    // PLOW is always the minute average, in the state row too.
    return JoinFields({{"TPST_1=", v[1]},
                       {"TPST_2=", v[2]},
                       {"TPST_3=", v[3]},
                       {"ZPST_1=", v[4]},
                       {"ZPST_2=", v[5]},
                       {"ZPST_3=", v[6]},
                       {"TIN= ", v[7]},
                       {"TOUT=", v[8]},
                       {"TPAUSA=", v[9]},
                       {"KKP=", v[10]},
                       {"TS_1=", v[11]},
                       {"TS_2=", v[12]},
                       {"TS_3=", v[13]},
                       {"TN=", v[14]},
                       {"TU=", v[15]},
                       {"PLOW=", AvgValues[kPLOW]},
                       {"RAB=", v[17]},
                       {"NRAB=", v[18]}});
}

std::string TPUO_control::MinuteInsert(const std::string& minute) const
{
    std::string text = "INSERT INTO " + table_ +
                       " \n\r(RecMoment, TPST_1, TPST_2, TPST_3, ZPST_1, ZPST_2, ZPST_3, TIN, TOUT, TPAUSA, "
                       "KKP, TS_1, TS_2, TS_3, TN, TU, PLOW, RAB, NRAB)\n\r VALUES ('" +
                       minute + "'";
    // Slots 1 up to kValueCount-1 follow the column list.
    for (size_t k = 1; k < kValueCount; ++k) {
        text += ", " + SqlFloat(AvgValues[k]);
    }
    return text + ")";
}

void TPUO_control::ReportWorkingState()
{
    const std::string unit = "ОМ №" + number_;
    const auto log = [&](const std::string& text) {
        Context().Add_log_record(text, "Состояние ПУО", PUO_index, table_);
    };
    // The RAB average is the share of working cycles: 20 of 60 gives 0.333, above 0.25, so
    // working.
    const bool working = AvgValues[kRAB] > kStateThreshold;
    if (working != RabState) {
        RabState = working;
        log(unit + (working ? "включена" : "выключена"));
        // Returns after a RAB change, so an NRAB change in the same cycle is journaled on a later
        // cycle if it still differs.
        return;
    }
    const bool loaded = AvgValues[kNRAB] > kStateThreshold;
    if (loaded != NrabState) {
        NrabState = loaded;
        log(unit + "  работает " + (loaded ? "с нагрузкой" : "без нагрузки"));
    }
}

} // namespace orvex
