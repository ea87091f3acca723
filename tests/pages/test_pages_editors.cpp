// The calibration and signal table editors, the receive settings fields and the hardware
// connection table, on a service core with the private MariaDB.

#include "CalibrationEditor.h"
#include "CoreFixture.h"
#include "HardConnect.h"
#include "Puf_ctrl.h"
#include "Puo_ctrl.h"
#include "ReceiveControl.h"
#include "SignalTableEditor.h"
#include "Utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace orvex;
using namespace orvex::test;

namespace {

// Copies each pair into AVal/FVal in order and sets Size to the pair count; the caller's order is
// kept, so the points are not sorted here.
TSignalSet MakeSignal(const std::string& name, std::vector<std::pair<double, double>> points)
{
    TSignalSet signal;
    signal.SignalName = name;
    signal.Calibration.Size = static_cast<int32_t>(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        signal.Calibration.AVal[i] = points[i].first;
        signal.Calibration.FVal[i] = points[i].second;
    }
    return signal;
}

// Reads the first Size entries, so a table's unused slots never reach the comparisons below.
std::vector<std::pair<double, double>> Points(const CalibrationTable& table)
{
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < table.Size; ++i)
        points.emplace_back(table.AVal[i], table.FVal[i]);
    return points;
}

// Each test gets a flotation unit whose set holds RVF1 with points (0,0) and (1000,50) and TRRS1
// with the single point (0,1), a PUO1 unit read from its INI file, and an editor whose save
// callback only counts calls in saves_.
class Editors : public CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        // A skipped fixture returns here, leaving puf_, jig_ and editor_ null; the tests rely on
        // gtest not running the body after a skip.
        if (IsSkipped())
            return;
        auto puf = std::make_unique<TPUF_control>(*core_, folder_ + "puf.INI");
        LoadedSignalSet set;
        set.names = {"RVF1", "TRRS1"};
        set.signals = {MakeSignal("RVF1", {{0, 0}, {1000, 50}}), MakeSignal("TRRS1", {{0, 1}})};
        puf->SetSignalSet(set);
        // The raw pointers are taken before the unique_ptrs are moved into the core, which then
        // owns the units; they stay valid while the core keeps those units.
        puf_ = puf.get();
        core_->SetUnit(UNIT_PUF, std::move(puf));
        auto jig = std::make_unique<TPUO_control>(*core_, folder_ + "puo1.INI");
        jig_ = jig.get();
        core_->SetUnit(UNIT_PUO1, std::move(jig));
        editor_ = std::make_unique<CalibrationEditor>(*core_, [this] { ++saves_; });
    }

    // Runs the queued statements on the work connection.
    void Drain()
    {
        // Each timer tick sends queued statements, so the loop ends only once the queue has
        // emptied.
        while (core_->Work().CommandQueueCount() > 0)
            core_->TimerMySQL_workTimer();
    }

    std::vector<std::string> Kalibr(const std::string& signal)
    {
        // Each row comes back as "AVal|FVal" text, sorted by AVal; 'paf_data' is the ObjectName
        // the flotation calibrations are stored under.
        return db_->Rows("select AVal, FVal from kalibr where ObjectName='paf_data' and SignalName='" + signal +
                         "' order by AVal");
    }

    // Enters a new point through "Добавить" and the two cells.
    void AddPoint(const std::string& aval, const std::string& fval)
    {
        // The hardware value is entered before AVal, and the returned row must not have moved.
        // Entering AVal can re-sort the table, so only a non-negative result is required for it.
        const int row = editor_->ButAddRecordClick();
        ASSERT_GE(row, 0);
        std::string error;
        const int placed = editor_->SetCell(row, CalibrationEditor::ColumnFVal, fval, error);
        ASSERT_EQ(placed, row) << error;
        ASSERT_GE(editor_->SetCell(row, CalibrationEditor::ColumnAVal, aval, error), 0) << error;
    }

    TPUF_control* puf_ = nullptr;
    TPUO_control* jig_ = nullptr;
    std::unique_ptr<CalibrationEditor> editor_;
    int saves_ = 0;
};

// Choosing PUF lists both signals, and loading RVF1 shows its two points. Switching to PUO1
// unloads the table and lists the jig's own names. Index -1 empties the choices and the average
// length, and both add and save are refused.
TEST_F(Editors, ChoosingAUnitListsItsSignalsAndResetsTheSignalChoice)
{
    editor_->ComboBoxObjectNameChange(UNIT_PUF);
    EXPECT_EQ(editor_->SignalChoices(), (std::vector<std::string>{"RVF1", "TRRS1"}));
    EXPECT_EQ(editor_->AverageLenText(), std::to_string(puf_->AverageLen()));
    EXPECT_TRUE(editor_->ResetEnabled());
    editor_->ComboBoxSignalNameChange(0);
    EXPECT_TRUE(editor_->LoadedFlag());
    EXPECT_EQ(editor_->Rows().size(), 2u);

    editor_->ComboBoxObjectNameChange(UNIT_PUO1);
    EXPECT_FALSE(editor_->LoadedFlag());
    EXPECT_FALSE(editor_->TableOpen());
    EXPECT_EQ(editor_->SignalChoices(), jig_->SignalNames);

    editor_->ComboBoxObjectNameChange(-1);
    EXPECT_FALSE(editor_->ResetEnabled());
    EXPECT_TRUE(editor_->SignalChoices().empty());
    EXPECT_TRUE(editor_->AverageLenText().empty());
    EXPECT_EQ(editor_->ButAddRecordClick(), -1);
    EXPECT_FALSE(editor_->ButSaveClick());
}

// Each new point is sorted in with the two already present. "250,5" is taken with a comma and
// shown as "250.5". Saving writes the memory table and the kalibr rows in the same order.
TEST_F(Editors, OutOfOrderPointsAreSortedAndStoredInThatOrder)
{
    Connect();
    editor_->ComboBoxObjectNameChange(UNIT_PUF);
    editor_->ComboBoxSignalNameChange(0);
    AddPoint("500", "20");
    AddPoint("-10", "-1");
    AddPoint("250,5", "7.25");
    std::vector<std::string> shown;
    for (const auto& row : editor_->Rows())
        shown.push_back(CalibrationEditor::CellText(row, CalibrationEditor::ColumnAVal));
    EXPECT_EQ(shown, (std::vector<std::string>{"-10", "0", "250.5", "500", "1000"}));

    ASSERT_TRUE(editor_->ButSaveClick());
    EXPECT_EQ(Points(puf_->Signals[0].Calibration),
              (std::vector<std::pair<double, double>>{{-10, -1}, {0, 0}, {250.5, 7.25}, {500, 20}, {1000, 50}}));
    Drain();
    EXPECT_EQ(Kalibr("RVF1"), (std::vector<std::string>{"-10|-1", "0|0", "250.5|7.25", "500|20", "1000|50"}));
    // the table stays open for another round
    EXPECT_TRUE(editor_->LoadedFlag());
    // Row 0 is now -10. Deleting it and saving again leaves 4 points in both memory and kalibr.
    ASSERT_TRUE(editor_->ButDelRecordClick(0));
    ASSERT_TRUE(editor_->ButSaveClick());
    Drain();
    EXPECT_EQ(Kalibr("RVF1").size(), 4u);
    EXPECT_EQ(puf_->Signals[0].Calibration.Size, 4);
}

TEST_F(Editors, EmptyTableKeepsThePointsAndRewritesThemForTheFlotationPanel)
{
    Connect();
    // Seeds RVF1 with (3,4) and TRRS1 with (9,9), so the check can tell whether kalibr was
    // rewritten and whether the other signal was left alone.
    db_->Exec("insert into kalibr values ('paf_data', 'RVF1', 3, 4), ('paf_data', 'TRRS1', 9, 9)");
    editor_->ComboBoxObjectNameChange(UNIT_PUF);
    editor_->ComboBoxSignalNameChange(0);
    while (!editor_->Rows().empty())
        ASSERT_TRUE(editor_->ButDelRecordClick(0));
    // With every row deleted, the save keeps the in-memory points (0,0),(1000,50) and writes them
    // to kalibr, replacing 3|4; TRRS1's row stays.
    ASSERT_TRUE(editor_->ButSaveClick());
    EXPECT_EQ(Points(puf_->Signals[0].Calibration), (std::vector<std::pair<double, double>>{{0, 0}, {1000, 50}}));
    Drain();
    EXPECT_EQ(Kalibr("RVF1"), (std::vector<std::string>{"0|0", "1000|50"}));
    EXPECT_EQ(Kalibr("TRRS1"), (std::vector<std::string>{"9|9"}));
}

TEST_F(Editors, JigPanelPointsGoToItsFileNotTheDatabase)
{
    Connect();
    editor_->ComboBoxObjectNameChange(UNIT_PUO1);
    // Index 2 needs a PUO1 signal set with at least three signals loaded from puo1.INI.
    editor_->ComboBoxSignalNameChange(2);
    while (!editor_->Rows().empty())
        ASSERT_TRUE(editor_->ButDelRecordClick(0));
    AddPoint("0", "0");
    AddPoint("4000", "123.5");
    ASSERT_TRUE(editor_->ButSaveClick());
    // No statement is queued and kalibr stays empty: the jig's points reach its INI file only
    // through SaveIni, checked by reading the file back into a fresh controller.
    EXPECT_EQ(core_->Work().CommandQueueCount(), 0);
    EXPECT_EQ(db_->Count("kalibr"), 0);

    jig_->SaveIni();
    TPUO_control reread(*core_, folder_ + "puo1.INI");
    reread.LoadIni();
    EXPECT_EQ(Points(reread.Signals[2].Calibration), (std::vector<std::pair<double, double>>{{0, 0}, {4000, 123.5}}));
}

TEST_F(Editors, RefusedEditsAndPendingRows)
{
    editor_->ComboBoxObjectNameChange(UNIT_PUF);
    editor_->ComboBoxSignalNameChange(0);
    // The cases run in order on row 0 (AVal 0) of RVF1. Each refusal must fill error and each
    // acceptance must leave it empty. An empty hardware value is accepted at the cell but makes
    // the row pending.
    struct Case {
        CalibrationEditor::Column column;
        const char* text;
        bool accepted;
    } cases[] = {
        {CalibrationEditor::ColumnAVal, "abc", false},
        {CalibrationEditor::ColumnAVal, "", false},
        {CalibrationEditor::ColumnAVal, "1000", false}, // already a point
        {CalibrationEditor::ColumnAVal, "nan", false},
        {CalibrationEditor::ColumnFVal, "x1", false},
        {CalibrationEditor::ColumnFVal, "", true},
        {CalibrationEditor::ColumnAVal, "0", true}, // the row's own value
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(editor_->SetCell(0, c.column, c.text, error) >= 0, c.accepted) << c.text;
        EXPECT_EQ(error.empty(), c.accepted) << c.text;
    }
    // a row without its hardware value cannot be applied
    const int pending = editor_->ButAddRecordClick();
    // A second add while a row is still pending returns that same row instead of appending
    // another.
    EXPECT_EQ(editor_->ButAddRecordClick(), pending);
    // The refused save logs one event and beeps once, and the memory table keeps FVal 0 for its
    // first point.
    EXPECT_FALSE(editor_->ButSaveClick());
    EXPECT_EQ(events_.Count(), 1);
    EXPECT_EQ(notifier_.Beeps(), 1);
    EXPECT_EQ(puf_->Signals[0].Calibration.FVal[0], 0);
}

TEST_F(Editors, TooManyPointsRefused)
{
    editor_->ComboBoxObjectNameChange(UNIT_PUO1);
    editor_->ComboBoxSignalNameChange(0);
    const auto before = Points(jig_->Signals[0].Calibration);
    // Rows get AVal 10000+row, which keeps each one unique and at the end of the sort. The loop
    // stops at 512 rows, one more than the save accepts.
    while (editor_->Rows().size() < 512u) {
        std::string error;
        const int row = editor_->ButAddRecordClick();
        ASSERT_GE(editor_->SetCell(row, CalibrationEditor::ColumnAVal, std::to_string(10000 + row), error), 0) << error;
    }
    // Over the limit, one "Ошибка" message is shown and the jig's table stays as before. After one
    // deletion, the 511 rows are taken.
    EXPECT_FALSE(editor_->ButSaveClick());
    ASSERT_EQ(notifier_.Messages().size(), 1u);
    EXPECT_EQ(notifier_.Messages()[0].caption, "Ошибка");
    EXPECT_EQ(Points(jig_->Signals[0].Calibration), before);
    ASSERT_TRUE(editor_->ButDelRecordClick(0));
    EXPECT_TRUE(editor_->ButSaveClick());
    EXPECT_EQ(jig_->Signals[0].Calibration.Size, 511);
}

// The command queue has room for 101 statements; a calibration of 511 points goes to kalibr in
// one transaction of its own, whatever the queue holds.
TEST_F(Editors, CalibrationOf511PointsAppliedAndReadBack)
{
    Connect();
    // With the statement spool closed, each Push_MySQL_cmd stays in the queue, so the loop runs
    // until the queue refuses at its limit.
    core_->Work().StatementSpool().Close(); // so that the queue can be filled
    while (core_->Push_MySQL_cmd("select 1")) {
    }
    editor_->ComboBoxObjectNameChange(UNIT_PUF);
    editor_->ComboBoxSignalNameChange(0);
    while (editor_->Rows().size() < 511u)
        AddPoint(std::to_string(editor_->Rows().size() * 10) + ".5", std::to_string(editor_->Rows().size()) + ",25");
    ASSERT_TRUE(editor_->ButSaveClick());
    EXPECT_TRUE(notifier_.Messages().empty());
    EXPECT_EQ(puf_->Signals[0].Calibration.Size, 511);
    EXPECT_EQ(puf_->Signals[0].Calibration.FVal[510], 510.25);
    // The queue still holds exactly kLimit statements, so the 511 rows read back from kalibr were
    // written outside it.
    EXPECT_EQ(core_->Work().CommandQueueCount(), SqlQueue::kLimit);

    const std::vector<std::string> stored = Kalibr("RVF1");
    ASSERT_EQ(stored.size(), 511u);
    const CalibrationTable& table = puf_->Signals[0].Calibration;
    for (size_t k = 0; k < stored.size(); ++k)
        ASSERT_EQ(stored[k], SqlFloat(table.AVal[k]) + "|" + SqlFloat(table.FVal[k])) << k;
}

// Half a calibration in kalibr would be loaded at the next start: a failing insert leaves the
// rows as they were, and the operator is told; the points act in memory all the same.
TEST_F(Editors, CalibrationTheDatabaseRefusesLeavesKalibrAsItWas)
{
    Connect();
    db_->Exec("insert into kalibr values ('paf_data', 'RVF1', 3, 4)");
    // The trigger makes every insert into kalibr fail, including the rewrite of RVF1.
    db_->Exec("create trigger kalibr_full before insert on kalibr for each row "
              "signal sqlstate '45000' set message_text = 'kalibr is full'");
    editor_->ComboBoxObjectNameChange(UNIT_PUF);
    editor_->ComboBoxSignalNameChange(0);
    AddPoint("500", "20");
    // The save still reports success. Memory now holds 0, 500 and 1000, while kalibr keeps 3|4,
    // and one "Ошибка" message plus an event naming RVF1 tell the operator.
    EXPECT_TRUE(editor_->ButSaveClick());
    EXPECT_EQ(puf_->Signals[0].Calibration.Size, 3);
    EXPECT_EQ(Kalibr("RVF1"), (std::vector<std::string>{"3|4"}));
    ASSERT_EQ(notifier_.Messages().size(), 1u);
    EXPECT_EQ(notifier_.Messages()[0].caption, "Ошибка");
    bool named = false;
    for (const auto& event : TakeEvents())
        named = named || event.text.find("Калибровка RVF1 не записана в базу данных. ") == 0;
    EXPECT_TRUE(named);

    // Without a connection, the same.
    db_->Exec("drop trigger kalibr_full");
    // With the trigger gone, closing the work connection makes the write fail again: a second
    // message, and kalibr unchanged.
    core_->WorkConnection().Close();
    EXPECT_TRUE(editor_->ButSaveClick());
    EXPECT_EQ(notifier_.Messages().size(), 2u);
    EXPECT_EQ(Kalibr("RVF1"), (std::vector<std::string>{"3|4"}));
}

TEST_F(Editors, KalibrStatementsQuoteTheNameAndWriteNumbersWithAPoint)
{
    // The name's quote comes out as \' in both statements, 1e20 is written as 1E20, and a missing
    // hardware value is written as 0.
    const auto statements = CalibrationEditor::KalibrStatements("A'B", {{1.5, 2}, {1e20, std::nullopt}});
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0], "delete from kalibr where ObjectName='paf_data' and SignalName='A\\'B'");
    EXPECT_EQ(statements[1],
              "insert into kalibr (ObjectName, SignalName, AVal, FVal) values ('paf_data', 'A\\'B', 1.5, 2), "
              "('paf_data', 'A\\'B', 1E20, 0)");
    // With no points only the delete statement is built, so saving an empty list would clear the
    // signal's rows.
    EXPECT_EQ(CalibrationEditor::KalibrStatements("A", {}).size(), 1u);
}

TEST_F(Editors, AverageLengthRangeAndMessages)
{
    editor_->ComboBoxObjectNameChange(UNIT_PUO1);
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {{"0", false},   {"86401", false}, {"-5", false},   {"1 0", false},
                 {"abc", false}, {"1", true},      {"86400", true}, {"120", true}};
    for (const auto& c : cases) {
        // Each case must produce exactly one message. Clearing the notifier first keeps the
        // previous case's message out of the count.
        notifier_.Clear();
        const int savesBefore = saves_;
        EXPECT_EQ(editor_->ButResetFlyAverageClick(c.text), c.accepted) << c.text;
        ASSERT_EQ(notifier_.Messages().size(), 1u) << c.text;
        const auto message = notifier_.Messages()[0];
        if (c.accepted) {
            EXPECT_EQ(message.text,
                      "Перезапустите поток приема по выбранному объекту, чтобы изменения вступили в силу.");
            EXPECT_EQ(message.caption, "Внимание");
            // Only an accepted length calls the save callback; a refused one leaves saves_ as it
            // was.
            EXPECT_EQ(saves_, savesBefore + 1);
        } else {
            EXPECT_EQ(message.text, "Длина скользящего среднего указана неверно.");
            EXPECT_EQ(message.caption, "Ошибка");
            EXPECT_EQ(saves_, savesBefore);
        }
    }
    // The last accepted case, "120", is what the jig keeps.
    EXPECT_EQ(jig_->AverageLen(), 120);
}

// --- signal table ---

class SignalTable : public CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        if (IsSkipped())
            return;
        Connect();
        // Seeds two signal rows whose stored values the refusal tests compare against verbatim.
        db_->Exec("insert into `signal` values ('RVF1', 1, 0, 3, 3, 0, 0, 0), ('TRRS1', 1, 1, 1, 257, 1, 1, 0)");
        editor_ = std::make_unique<SignalTableEditor>(core_->WorkConnection());
        // The editor reads the rows over the work connection, so Connect must run first.
        ASSERT_TRUE(editor_->Open());
    }
    std::unique_ptr<SignalTableEditor> editor_;
};

TEST_F(SignalTable, BlockAndPropertyGiveTheAddressStoredAtOnce)
{
    ASSERT_EQ(editor_->Rows().size(), 2u);
    std::string error;
    // Each accepted cell is written to the database at once. The expected address 517 equals
    // 2*256+5 for block 2 and property 5.
    ASSERT_TRUE(editor_->SetCell(0, SignalTableEditor::BlockNum, "2", error)) << error;
    ASSERT_TRUE(editor_->SetCell(0, SignalTableEditor::PropNum, "5", error)) << error;
    EXPECT_EQ(db_->Rows("select BlockNum, PropNum, Addr from `signal` where SignalName='RVF1'"),
              (std::vector<std::string>{"2|5|517"}));
    EXPECT_EQ(editor_->Rows()[0].Numbers[SignalTableEditor::Addr], 517);

    ASSERT_TRUE(editor_->SetCell(1, SignalTableEditor::Kind, "0", error)) << error;
    ASSERT_TRUE(editor_->SetCell(1, SignalTableEditor::InverseWords, "1", error)) << error;
    // The rename comes after the other edits and carries them along; the row count staying at 2
    // shows the row was updated rather than inserted.
    ASSERT_TRUE(editor_->SetCell(1, SignalTableEditor::SignalName, "TRRS_2", error)) << error;
    EXPECT_EQ(db_->Rows("select * from `signal` where SignalName='TRRS_2'"),
              (std::vector<std::string>{"TRRS_2|1|1|1|257|0|1|1"}));
    EXPECT_EQ(db_->Count("signal"), 2);
}

TEST_F(SignalTable, RefusedCellsLeaveRowAndTableUnchanged)
{
    // Empty, space, non-Latin, semicolon, quote and hyphen are all refused; "TRRS_2" above shows
    // an underscore is accepted.
    const char* badNames[] = {"", "RV F1", "ВРФ1", "A;drop", "A'B", "x-y"};
    std::string error;
    for (const char* name : badNames) {
        error.clear();
        EXPECT_FALSE(editor_->SetCell(0, SignalTableEditor::SignalName, name, error)) << name;
        EXPECT_FALSE(error.empty());
    }
    // Letters and 40000 are both refused for DevNum, and the checks after it show neither the row
    // nor the table changed.
    EXPECT_FALSE(editor_->SetCell(0, SignalTableEditor::DevNum, "abc", error));
    EXPECT_FALSE(editor_->SetCell(0, SignalTableEditor::DevNum, "40000", error));
    EXPECT_EQ(editor_->Rows()[0].SignalName, "RVF1");
    EXPECT_EQ(db_->Rows("select * from `signal` order by SignalName"),
              (std::vector<std::string>{"RVF1|1|0|3|3|0|0|0", "TRRS1|1|1|1|257|1|1|0"}));
}

TEST_F(SignalTable, FailedStoreIsReportedAndTheRowKeepsItsStoredValues)
{
    std::string error;
    // the name of the other row: the database refuses the duplicate key
    EXPECT_FALSE(editor_->SetCell(0, SignalTableEditor::SignalName, "TRRS1", error));
    EXPECT_NE(error.find("Изменение не записано в базу данных"), std::string::npos) << error;
    EXPECT_EQ(editor_->Rows()[0].SignalName, "RVF1");
    EXPECT_EQ(db_->Count("signal"), 2);
}

// --- receive control settings ---

TEST(ReceiveFields, ShownFromSettingsWithAnEmptyPassword)
{
    ServiceSettings settings;
    settings.HostName = "db.plant";
    settings.Login = "orvex";
    settings.Password = "secret";
    settings.DatabaseSize = 90;
    settings.AutoHide = true;
    settings.AutoStart = false;
    settings.AutoCleanFlag = false;
    // The password is never shown: the field starts empty and unedited, whatever the stored
    // password is.
    ReceiveFields fields = FormShow(settings);
    EXPECT_EQ(fields.HostName, "db.plant");
    EXPECT_EQ(fields.Login, "orvex");
    EXPECT_EQ(fields.Password, "");
    EXPECT_FALSE(fields.PasswordEdited);
    EXPECT_EQ(fields.DatabaseSize, "90");
    EXPECT_TRUE(fields.AutoHide);
    EXPECT_FALSE(fields.AutoStart);
    EXPECT_FALSE(fields.AutoClean);
}

TEST(ReceiveFields, AcceptingTakesTheFieldsAndKeepsAnUneditedPassword)
{
    struct Case {
        const char* size;
        bool edited;
        const char* password;
        bool ok;
        int32_t days;
        const char* shownSize;
        const char* storedPassword;
    } cases[] = {
        {"30", false, "", true, 60, "60", "secret"},     {"60", true, "", true, 60, "60", ""},
        {"365", true, "new", true, 365, "365", "new"},   {"-1", false, "", true, 60, "60", "secret"},
        {"abc", false, "", false, 240, "abc", "secret"},
    };
    for (const auto& c : cases) {
        ServiceSettings settings;
        settings.Password = "secret";
        ReceiveFields fields = FormShow(settings);
        fields.HostName = "10.0.0.5";
        fields.AutoStart = false;
        fields.DatabaseSize = c.size;
        fields.Password = c.password;
        fields.PasswordEdited = c.edited;
        std::string error;
        EXPECT_EQ(ButMySQL_setClick(fields, settings, error), c.ok) << c.size;
        EXPECT_EQ(error.empty(), c.ok);
        EXPECT_EQ(settings.DatabaseSize, c.days) << c.size;
        EXPECT_EQ(fields.DatabaseSize, c.shownSize);
        EXPECT_EQ(settings.Password, c.storedPassword) << c.size;
        // the other fields are taken even when the size is refused
        EXPECT_EQ(settings.HostName, "10.0.0.5");
        EXPECT_FALSE(settings.AutoStart);
    }
}

// --- hardware connection ---

TEST_F(Editors, HardwareTableFilledFromAndAppliedToTheControllers)
{
    // Fills every slot from PUO2 to UNIT_COUNT-1 with a jig controller, so Units() gives the table
    // six rows.
    for (int i = UNIT_PUO2; i < UNIT_COUNT; ++i)
        core_->SetUnit(i, std::make_unique<TPUO_control>(*core_, folder_ + "x" + std::to_string(i) + ".INI"));
    puf_->SetPortName("COM3");
    puf_->SetPortSpeed(19200);
    HardConnectTable table;
    table.Fill(core_->Units());
    ASSERT_EQ(table.Rows.size(), 6u);
    // NPP numbers the rows from 1, with the flotation panel first and ПКН last.
    EXPECT_EQ(table.Rows[0].NPP, 1);
    EXPECT_EQ(table.Rows[0].ObjectName, "ПУФ");
    EXPECT_EQ(table.Rows[0].PortName, "COM3");
    EXPECT_EQ(table.Rows[5].ObjectName, "ПКН");

    // A long device path is taken as the port name, and row 1's speed applies to PUO1.
    table.Rows[0].PortName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    table.Rows[1].PortSpeed = 115200;
    EXPECT_TRUE(table.ButApplyHardConnectClick(core_->Units()));
    EXPECT_EQ(puf_->PortName(), table.Rows[0].PortName);
    EXPECT_EQ(jig_->PortSpeed(), 115200);

    // a row without a controller: the rows before it are applied, then it stops
    core_->SetUnit(UNIT_PUO2, nullptr);
    table.Rows[0].PortName = "COM5";
    table.Rows[3].PortName = "COM9";
    EXPECT_FALSE(table.ButApplyHardConnectClick(core_->Units()));
    EXPECT_EQ(puf_->PortName(), "COM5");
    EXPECT_NE(core_->Unit(UNIT_PUO3)->PortName(), "COM9");
}

TEST(HardConnectChoices, ComPortsThenTheSerialDevicesPresent)
{
    const std::string dev = MakeTempFolder();
    ASSERT_FALSE(dev.empty());
    // The temporary folder stands in for the device directory; its files only need to exist.
    std::filesystem::create_directories(dev + "serial/by-id");
    for (const char* name : {"ttyUSB0", "ttyACM1", "ttyS0", "tty1", "null", "serial/by-id/usb-X-port0"})
        std::ofstream(dev + name).put('x');
    // The folder name ends with a slash, which is cut off before the call; the expected paths show
    // it added back.
    const auto choices = HardConnectTable::PortChoices(dev.substr(0, dev.size() - 1));
    // The 16 choices are COM1 to COM12, then 4 device files sorted by name. tty1 and null are not
    // listed.
    ASSERT_EQ(choices.size(), 16u);
    EXPECT_EQ(choices[0], "COM1");
    EXPECT_EQ(choices[11], "COM12");
    EXPECT_EQ(
        std::vector<std::string>(choices.begin() + 12, choices.end()),
        (std::vector<std::string>{dev + "serial/by-id/usb-X-port0", dev + "ttyACM1", dev + "ttyS0", dev + "ttyUSB0"}));
    std::filesystem::remove_all(dev);
    EXPECT_EQ(HardConnectTable::SpeedChoices(), (std::vector<int32_t>{9600, 14400, 19200, 38400, 57600, 115200}));
}

} // namespace
