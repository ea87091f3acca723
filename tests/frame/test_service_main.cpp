// The window-free half of the main window: the auto-hide/auto-start sequence, the status grid,
// tray image and hint, the link answers, the status file and both shutdown paths, with
// recording controllers, a fake clock and the private MariaDB.

#include "BackWork.h"
#include "DatabaseSuite.h"
#include "DateTime.h"
#include "EventReader.h"
#include "FakeClock.h"
#include "ProgramPaths.h"
#include "RecordingNotifier.h"
#include "RecordingUnit.h"
#include "ReceiveControl.h"
#include "FrameText.h"
#include "ServiceMain.h"
#include "TempFolder.h"
#include "TestDatabase.h"
#include "WriteRefusal.h"

#include "Cp1251.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace orvex;
using namespace orvex::test;

namespace {

// Counts exact, whole-string matches of text in texts, so a test can check that an event was
// logged exactly once rather than merely present somewhere in the list.
int CountOf(const std::vector<std::string>& texts, const std::string& text)
{
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// ---------------------------------------------------------------- the sequence alone

struct SequenceCase {
    const char* name;
    bool autoHide;
    bool autoStart;
    // Each entry is the action's name, "@", and the BackWorkStep value at the moment the action
    // ran, so one list fixes the order, the step and the count of every action.
    std::vector<std::string> expected; // "hide@2", "PUO1@5" ...
};

// Parameterised fixture: each SequenceCase below becomes one run of the test, named after its name
// field.
class BackWorkSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(BackWorkSequence, ActsAtItsStepsOnceAndOnlyWhileConnected)
{
    const SequenceCase& c = GetParam();
    BackWork sequence;
    std::vector<std::string> done;
    BackWork::Actions actions;
    // The step is read inside the callback, so the recorded number is the step at which the
    // sequence fired the hide, not the step after it.
    actions.Hide = [&] { done.push_back("hide@" + std::to_string(sequence.BackWorkStep)); };
    actions.Toggle = [&](int unit) {
        // kUnitNames turns the unit index passed to Toggle into its name, so "PUO1@5" means unit
        // index 1 was toggled at step 5.
        done.push_back(std::string(kUnitNames[unit]) + "@" + std::to_string(sequence.BackWorkStep));
    };
    // Without the connection nothing moves.
    for (int i = 0; i < 25; ++i)
        sequence.TimerBackWorkTimer(false, c.autoHide, c.autoStart, actions);
    // Twenty-five ticks without a connection leave the step at 0, so the step advances only on
    // connected ticks.
    EXPECT_EQ(sequence.BackWorkStep, 0);
    EXPECT_TRUE(done.empty());
    // A connection lost half way holds the step where it is.
    for (int i = 0; i < 6; ++i)
        sequence.TimerBackWorkTimer(true, c.autoHide, c.autoStart, actions);
    for (int i = 0; i < 5; ++i)
        sequence.TimerBackWorkTimer(false, c.autoHide, c.autoStart, actions);
    // Six connected ticks bring the step to 6, and the five disconnected ticks that follow leave
    // it there, neither resetting nor advancing it.
    EXPECT_EQ(sequence.BackWorkStep, 6);
    // Forty more connected ticks (46 connected in all) go well past step 15, the last action, so
    // the sequence must reach kDoneStep; comparing done with expected then also proves no action
    // repeats on the extra ticks.
    for (int i = 0; i < 40; ++i)
        sequence.TimerBackWorkTimer(true, c.autoHide, c.autoStart, actions);
    EXPECT_EQ(sequence.BackWorkStep, BackWork::kDoneStep);
    EXPECT_EQ(done, c.expected);
}

// Hide always falls at step 2, and the six toggles fall at the odd steps 5 to 15 in the order
// PUO1, PUO2, PUO3, PUG, PKN, PUF; the two settings switch these groups on or off independently.
INSTANTIATE_TEST_SUITE_P(
    Settings, BackWorkSequence,
    ::testing::Values(
        SequenceCase{
            "HideAndStart", true, true, {"hide@2", "PUO1@5", "PUO2@7", "PUO3@9", "PUG@11", "PKN@13", "PUF@15"}},
        SequenceCase{"StartOnly", false, true, {"PUO1@5", "PUO2@7", "PUO3@9", "PUG@11", "PKN@13", "PUF@15"}},
        SequenceCase{"HideOnly", true, false, {"hide@2"}}, SequenceCase{"Neither", false, false, {}}),
    [](const auto& sequence) { return std::string(sequence.param.name); });

// ---------------------------------------------------------------- status display

class RecordingUnits {
public:
    // Builds count units named from kUnitNames in index order, all writing to the one shared
    // journal_.
    explicit RecordingUnits(int count = UNIT_COUNT)
    {
        for (int i = 0; i < count; ++i)
            units_.push_back(std::make_unique<RecordingUnit>(kUnitNames[i], "", journal_));
    }
    // The empty braces value-initialise the array, so the slots at and past units_.size() keep
    // that value; NoTextUnlessAllSixUnitsExist relies on this to present a missing sixth unit.
    UnitArray Array() const
    {
        UnitArray array{};
        for (size_t i = 0; i < units_.size(); ++i)
            array[i] = units_[i].get();
        return array;
    }
    // The index must be below the count given to the constructor.
    RecordingUnit& operator[](size_t i) { return *units_[i]; }

private:
    // Declared before units_, so it is built before the units that take a reference to it and
    // destroyed after them.
    UnitJournal journal_;
    std::vector<std::unique_ptr<RecordingUnit>> units_;
};

// From the table: with unit index 4 not running the image is 0 whatever the second is; with it
// running the image is 1 on even seconds (10, 0) and 2 on odd ones (11, 59). Only unit 4 is
// changed between rows.
TEST(StatusDisplay, TrayImageFollowsRunningUnitsAndTheSecond)
{
    RecordingUnits units;
    const struct {
        bool running;
        int second;
        int image;
    } cases[] = {{false, 10, 0}, {false, 11, 0}, {true, 10, 1}, {true, 11, 2}, {true, 0, 1}, {true, 59, 2}};
    for (const auto& c : cases) {
        units[4].Running = c.running;
        EXPECT_EQ(TrayImageIndex(units.Array(), EncodeDateTime(2025, 3, 14, 8, 5, c.second, 400)), c.image)
            << "running " << c.running << " second " << c.second;
    }
}

// Each time is 900 ms into its second; a hint is due only on seconds divisible by five, which is
// 12 of the 60 seconds (0, 5, ..., 55).
TEST(StatusDisplay, HintIsDueEveryFiveSeconds)
{
    for (int second = 0; second < 60; ++second)
        EXPECT_EQ(StatusHintDue(EncodeDateTime(2025, 3, 14, 8, 5, second, 900)), second % 5 == 0) << second;
}

// The text is a header line and then two rows of three units, with "\n\r" between lines and units
// in index order from PUF to PKN; running units show one state word and all the others the other.
TEST(StatusDisplay, TextHasThreeLinesAndRowsCarryTheCounters)
{
    RecordingUnits units;
    units[0].Running = true;
    units[0].CycleCounter = 17;
    units[0].ErrorCount = 2;
    units[5].Running = true;
    units[5].CycleCounter = -5; // wrapped
    ServiceStatus status;
    ASSERT_TRUE(BuildServiceStatus(units.Array(), status));
    EXPECT_EQ(status.Text, "Служба ORVEX\n\rПУФ: Активен  ПУ ОМ №1: Пауза  ПУ ОМ №2: Пауза\n\r"
                           "ПУ ОМ №3: Пауза  ПУ ГС: Пауза  ПКН: Активен");
    EXPECT_EQ(status.Rows[0].State, "Активен");
    EXPECT_EQ(status.Rows[0].CycleCounter, 17);
    EXPECT_EQ(status.Rows[0].ErrorCount, 2);
    EXPECT_EQ(status.Rows[3].State, "Пауза");
    // The row copies the counter as it stands, negative value included, with no correction
    // applied.
    EXPECT_EQ(status.Rows[5].CycleCounter, -5);
}

// With only five units the build fails and status.Text keeps its earlier value "before", so a
// caller's last shown text survives.
TEST(StatusDisplay, NoTextUnlessAllSixUnitsExist)
{
    RecordingUnits five(5);
    ServiceStatus status;
    status.Text = "before";
    EXPECT_FALSE(BuildServiceStatus(five.Array(), status));
    EXPECT_EQ(status.Text, "before");
}

// ---------------------------------------------------------------- ServiceMain

class ServiceMainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fixed start time 2025-03-14 08:05:10.000; the file names with 08_05_10, the day log name
        // and the second-10 hint checks below all derive from it.
        clock_.SetNow(EncodeDateTime(2025, 3, 14, 8, 5, 10, 0));
        // DatabaseName() is virtual and is called from SetUp, after construction, so the database
        // fixture's override takes effect here.
        main_ = std::make_unique<ServiceMain>(clock_, DatabaseName(), folder_.Path(), events_);
        main_->Core.MutableSettings().HostName = TestDatabase::Host();
        main_->Core.MutableSettings().Login = TestDatabase::User();
        main_->Core.MutableSettings().Password = TestDatabase::Password();
    }
    void TearDown() override
    {
        // The service is destroyed first, while the folder and the event queue it was given still
        // exist, and only then is the program folder reset to empty for the next test.
        main_.reset();
        SetProgramFolder("");
    }
    // The base fixture points at a database name that is not expected to exist;
    // ServiceMainDatabase overrides this with its own database.
    virtual std::string DatabaseName() { return "orvex_not_used"; }

    void CreateUnits(int count = UNIT_COUNT)
    {
        // The factory throws for any index at or past count instead of making a unit; every call
        // in this file passes six.
        main_->CreateControllers([this, count](int index, const std::string& ini, ServiceCore&) {
            if (index >= count)
                throw std::runtime_error("no unit " + std::to_string(index));
            return std::make_unique<RecordingUnit>(kUnitNames[index], ini, journal_);
        });
    }

    FakeClock clock_;
    TempFolder folder_;
    // Takes clock_ by reference, so clock_ must be declared above it, as it is; the queue holds
    // 400 entries.
    TEventFIFO events_{400, clock_};
    UnitJournal journal_;
    RecordingNotifier notifier_;
    // Declared last, so it is destroyed before the clock, folder, events and journal that the
    // service and its units refer to.
    std::unique_ptr<ServiceMain> main_;
};

// A line that goes from good to failing leaves its last exchanges in SYS_LOG, once, and a line
// that keeps flapping no more than once in kFrameDumpGapMs.
TEST_F(ServiceMainTest, AFailingLineWritesItsExchangesBesideTheDayLogs)
{
    FrameRing& ring = main_->Frames.Line(UNIT_PUO2);
    // Pushes one ASCII exchange with a fixed request into PUO2's ring; it counts as accepted only
    // when its outcome is Good.
    const auto exchange = [&ring](FrameOutcome outcome) {
        FrameRecord record;
        record.protocol = FrameProtocol::Ascii;
        record.outcome = outcome;
        record.accepted = outcome == FrameOutcome::Good;
        const std::string request = "/01RW0078103A\r";
        record.SetRequest({reinterpret_cast<const uint8_t*>(request.data()), request.size()});
        ring.Push(record);
    };
    // One good exchange followed by kFailingRun unanswered ones: the good-to-failing change that
    // triggers a dump.
    const auto flap = [&] {
        exchange(FrameOutcome::Good);
        for (int i = 0; i < FrameRing::kFailingRun; ++i)
            exchange(FrameOutcome::NoAnswer);
    };
    // With an empty ring there is no change of state, so nothing is written.
    EXPECT_TRUE(main_->WriteFrameDumps().empty());
    flap();
    const std::vector<std::string> written = main_->WriteFrameDumps();
    ASSERT_EQ(written.size(), 1u);
    // The file name is the clock time as yyyy_mm_dd_hh_nn_ss followed by the line's lower-case
    // name and .frames.
    EXPECT_EQ(written[0], folder_.Path() + "SYS_LOG/2025_03_14_08_05_10_puo2.frames");
    std::ifstream file(written[0]);
    std::string header;
    std::getline(file, header);
    EXPECT_EQ(header, kFrameFileHeader);
    int lines = 0;
    for (std::string text; std::getline(file, text); ++lines) {
        std::string line;
        FrameRecord record;
        ASSERT_TRUE(ParseFrameSaveLine(text, line, record)) << text;
        EXPECT_EQ(line, "puo2");
    }
    // One line per record of the flap: the good exchange plus kFailingRun failures, after the
    // header.
    EXPECT_EQ(lines, 1 + FrameRing::kFailingRun);
    TEventFIFO_Rec event;
    bool named = false;
    // Drains every event and searches each for the message that names the written file.
    while (events_.Get(event))
        named = named ||
                event.text.find(
                    "Линия puo2: обмен нарушен, последние обмены записаны в SYS_LOG/2025_03_14_08_05_10_puo2.frames") !=
                    std::string::npos;
    EXPECT_TRUE(named);

    // A second flap straight away and a clock moved to 1000 ms short of kFrameDumpGapMs after the
    // first dump: this falls inside the gap, so nothing is written.
    flap();
    clock_.AdvanceMs(ServiceMain::kFrameDumpGapMs - 1000);
    EXPECT_TRUE(main_->WriteFrameDumps().empty()) << "flapping within the gap";
    flap();
    // After the third flap the clock is moved forward again and then set to 08:20:10, fifteen
    // minutes after the first dump; this gives a new file name and a time outside the gap, so
    // exactly one dump is expected.
    clock_.AdvanceMs(1000);
    clock_.SetNow(EncodeDateTime(2025, 3, 14, 8, 20, 10, 0));
    EXPECT_EQ(main_->WriteFrameDumps().size(), 1u);
}

TEST_F(ServiceMainTest, ControllersAreMadeInIndexOrderWithTheirIniFilesAndLoaded)
{
    std::vector<std::string> made;
    // The factory gets the unit index and its ini path; each path is the program folder plus the
    // unit's lower-case name and ".INI".
    main_->CreateControllers([&](int index, const std::string& ini, ServiceCore&) {
        made.push_back(ini);
        return std::make_unique<RecordingUnit>(kUnitNames[index], ini, journal_);
    });
    const std::string f = folder_.Path();
    EXPECT_EQ(made, (std::vector<std::string>{f + "puf.INI", f + "puo1.INI", f + "puo2.INI", f + "puo3.INI",
                                              f + "pug.INI", f + "pkn.INI"}));
    // Each unit is loaded as it is made, in index order, as the journal shows one load per unit
    // from PUF to PKN.
    EXPECT_EQ(journal_.Entries(),
              (std::vector<std::string>{"load PUF", "load PUO1", "load PUO2", "load PUO3", "load PUG", "load PKN"}));
}

TEST_F(ServiceMainTest, ToggleStartsAndStopsAndIgnoresAMissingUnit)
{
    CreateUnits(6);
    main_->ToggleUnit(UNIT_PUG);
    EXPECT_TRUE(main_->Unit(UNIT_PUG)->Running);
    main_->ToggleUnit(UNIT_PUG);
    EXPECT_FALSE(main_->Unit(UNIT_PUG)->Running);
    // Indices 7 and -1 are out of range and must be ignored without throwing.
    main_->ToggleUnit(7);
    main_->ToggleUnit(-1);
    // Two toggles of PUG add one start and one stop to the six loads, so eight entries prove the
    // bad indices added nothing.
    EXPECT_EQ(journal_.Entries().size(), 8u); // six loads, one start, one stop
}

TEST_F(ServiceMainTest, LinkAnswersCountersByCode)
{
    // No controllers yet: every unit code answers 0.
    for (int code = 110; code <= 160; code += 10)
        EXPECT_EQ(main_->LinkQuery(code), 0) << code;
    CreateUnits(6);
    for (int i = 0; i < UNIT_COUNT; ++i)
        main_->Unit(i)->CycleCounter = 1000 + i;
    // Code 170 answers the statements written (none here; see the shutdown test for a count).
    const std::pair<int32_t, int32_t> cases[] = {{110, 1000}, {120, 1001}, {130, 1002}, {140, 1003},
                                                 {150, 1004}, {160, 1005}, {170, 0},    {100, 2009},
                                                 {0, 2009},   {999, 2009}, {115, 2009}, {-110, 2009}};
    for (const auto& [code, answer] : cases)
        EXPECT_EQ(main_->LinkQuery(code), answer) << code;
}

TEST_F(ServiceMainTest, StatusUpdateFillsRowsAndRenewsTheHintEveryFiveSeconds)
{
    CreateUnits(6);
    main_->Unit(UNIT_PUO2)->Running = true;
    main_->Unit(UNIT_PUO2)->CycleCounter = 3;
    std::vector<int> images;
    std::vector<std::string> hints;
    ServiceStatus shown;
    ServiceMain::StatusView view;
    view.SetTrayImage = [&](int image) {
        images.push_back(image);
        return true;
    };
    view.ShowRows = [&](const ServiceStatus& status) { shown = status; };
    view.SetTrayHint = [&](const std::string& hint) {
        hints.push_back(hint);
        return true;
    };
    // Ticks at 10.000, 10.250, 10.500 and 10.750 fall in the even second 10 and give image 1; the
    // next four fall in second 11 and give image 2.
    for (int tick = 0; tick < 8; ++tick) { // 08:05:10 .. 08:05:11.75
        main_->UpdateStatus(view);
        clock_.AdvanceMs(250);
    }
    EXPECT_EQ(images, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2}));
    // Second 10 is divisible by five, so each of its four ticks renews the hint; second 11 renews
    // none.
    EXPECT_EQ(hints.size(), 4u); // only within second 10
    EXPECT_EQ(shown.Rows[UNIT_PUO2].State, "Активен");
    EXPECT_EQ(shown.Rows[UNIT_PUO2].CycleCounter, 3);
    // A successful refresh logs nothing.
    EXPECT_TRUE(TakeEvents(events_).empty());
}

TEST_F(ServiceMainTest, AFailedTrayIsReportedOnceAndNeverUpdatedAgain)
{
    CreateUnits(6);
    int imageCalls = 0, hintCalls = 0, rowCalls = 0;
    ServiceMain::StatusView view;
    // The tray call reports failure by returning false rather than by throwing.
    view.SetTrayImage = [&](int) {
        ++imageCalls;
        return false;
    };
    view.ShowRows = [&](const ServiceStatus&) { ++rowCalls; };
    view.SetTrayHint = [&](const std::string&) {
        ++hintCalls;
        return true;
    };
    for (int tick = 0; tick < 6; ++tick)
        main_->UpdateStatus(view);
    EXPECT_TRUE(main_->TrayFailed);
    // After the first false the tray is marked failed, and neither the image nor the hint is tried
    // again on the five later ticks.
    EXPECT_EQ(imageCalls, 1);
    EXPECT_EQ(hintCalls, 0);
    EXPECT_EQ(rowCalls, 6); // the grid goes on
    const auto texts = TakeEvents(events_);
    EXPECT_EQ(CountOf(texts, "Ошибка обновления значка в панели задач"), 1);
    // A tray failure is logged once and causes no beep, unlike the thrown failures in the next
    // test.
    EXPECT_EQ(notifier_.Beeps(), 0);
}

TEST_F(ServiceMainTest, FailuresInsideTheRefreshAreReportedByPlaceAndBeep)
{
    CreateUnits(6);
    ServiceMain::StatusView view;
    // Each view callback throws, so every step of the refresh fails once.
    view.SetTrayImage = [](int) -> bool { throw std::runtime_error("icon"); };
    view.ShowRows = [](const ServiceStatus&) { throw std::runtime_error("grid"); };
    view.SetTrayHint = [](const std::string&) -> bool { throw std::runtime_error("hint"); };
    main_->UpdateStatus(view);
    EXPECT_FALSE(main_->TrayFailed); // a thrown failure is not the tray failing
    const auto texts = TakeEvents(events_);
    // The hint step follows the grid loop even when the loop failed (second 10 is due).
    EXPECT_EQ(texts, (std::vector<std::string>{"Ошибка в TimerUpdateTimer (2).", "Ошибка в TimerUpdateTimer (7).",
                                               "Ошибка в TimerUpdateTimer (8)."}));
    EXPECT_EQ(notifier_.Beeps(), 3);
}

TEST_F(ServiceMainTest, NoStatusTextWithoutAllSixUnits)
{
    CreateUnits(6);
    // Removing one unit makes BuildServiceStatus fail, so neither the grid nor the hint is
    // updated.
    main_->Core.SetUnit(UNIT_PKN, nullptr);
    int rowCalls = 0, hintCalls = 0;
    ServiceMain::StatusView view;
    view.SetTrayImage = [](int) { return true; };
    view.ShowRows = [&](const ServiceStatus&) { ++rowCalls; };
    view.SetTrayHint = [&](const std::string&) {
        ++hintCalls;
        return true;
    };
    main_->UpdateStatus(view);
    EXPECT_EQ(rowCalls, 0);
    EXPECT_EQ(hintCalls, 0);
}

TEST_F(ServiceMainTest, StatusFileShowsUnitsAndQueueAndIsReplacedWhole)
{
    CreateUnits(6);
    main_->Unit(UNIT_PUF)->Running = true;
    main_->Unit(UNIT_PUF)->CycleCounter = 42;
    main_->Unit(UNIT_PKN)->ErrorCount = 3;
    // With the spool closed, the pushed statement stays in the command queue, which shows as queue
    // length 1.
    main_->Core.Work().StatementSpool().Close(); // the queue then holds what waits for the first connect
    main_->Core.Push_MySQL_cmd("select 1");
    // All values are counters or flags at their starting state except the PUF, PKN and queue lines
    // set above.
    ASSERT_TRUE(main_->WriteStatusFile());
    const std::string text = ReadFileBytes(folder_.Path() + "ORVEX_Service.prom");
    for (const char* line :
         {"orvex_service_unit_running{unit=\"PUF\"} 1\n", "orvex_service_unit_running{unit=\"PUO1\"} 0\n",
          "orvex_service_unit_cycle_counter{unit=\"PUF\"} 42\n", "orvex_service_unit_error_count{unit=\"PKN\"} 3\n",
          "orvex_service_command_queue_length 1\n", "orvex_service_command_queue_refused_total 0\n",
          "orvex_service_processed_command_count 0\n", "orvex_service_events_refused_total 0\n",
          "orvex_service_database_connected 0\n", "orvex_service_spool_records 0\n", "orvex_service_spool_active 0\n",
          "orvex_service_spool_dropped_total 0\n", "orvex_service_database_refusing 0\n",
          "orvex_service_database_refusal_error 0\n", "orvex_service_quarantined_total 0\n",
          "orvex_service_refusal_dropped_total 0\n", "orvex_service_late_hours_pending 0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // A leftover file whose name contains ".ORVEX_Service.prom-" would mean the file was not
    // replaced in one step.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".ORVEX_Service.prom-"), std::string::npos)
            << "temporary file left: " << entry.path();
}

TEST(SpoolDepth, LineOfTheReceiveControlPage)
{
    // An empty spool gives the "empty" line; otherwise the line shows the count and the oldest
    // time as dd.mm.yyyy hh:nn:ss.
    EXPECT_EQ(SpoolDepthText(0, 0), "Буфер SPOOL: пуст");
    EXPECT_EQ(SpoolDepthText(1234, EncodeDateTime(2025, 3, 14, 8, 5, 10, 0)),
              "Буфер SPOOL: команд SQL 1234, самая старая от 14.03.2025 08:05:10");
}

TEST_F(ServiceMainTest, StatusFileShowsTheSpoolsDepthAndAge)
{
    CreateUnits(6);
    main_->Core.TimerMySQLConnectTimer(); // no server: what comes now is spooled
    main_->Core.Push_MySQL_cmd("update pu1_state set RecMoment=now()");
    main_->Core.Push_MySQL_cmd("insert into control_vector (RecMoment) values (now())");
    // Date-times are counted in days, so adding 90/86400 moves the clock exactly 90 seconds, which
    // is the oldest entry's age expected below.
    clock_.SetNow(clock_.Now() + 90.0 / 86400);
    const std::string text = main_->StatusFileText();
    // Both statements went to the spool rather than the queue, so the queue is empty and the spool
    // is active with two records.
    for (const char* line : {"orvex_service_spool_records 2\n", "orvex_service_spool_oldest_age_seconds 90\n",
                             "orvex_service_spool_active 1\n", "orvex_service_command_queue_length 0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

TEST_F(ServiceMainTest, ForcedShutdownWritesTheLineDirectlySpoolsTheQueueAndSaves)
{
    CreateUnits(6);
    journal_.Clear();
    // The wait callback does nothing, so no time passes during the shutdown.
    main_->ForcedShutdown([](int) {});
    EXPECT_TRUE(main_->Core.IsClosing());
    // No database: the journal row went to the spool, on disk before the process ends.
    EXPECT_EQ(main_->Core.Work().CommandQueueCount(), 0);
    EXPECT_EQ(main_->Core.Work().StatementSpool().Depth(), 1);
    std::string spooled;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path() + "SPOOL"))
        if (entry.path().extension() == ".spool")
            spooled += ReadFileBytes(entry.path().string());
    EXPECT_NE(spooled.find("'...Завершение работы перед выгрузкой Windows...'"), std::string::npos);
    // The day log's name is the clock's date, here 2025_03_14.
    const std::string day = FormatDateTime("yyyy_mm_dd", clock_.Now());
    const std::string log = ReadFileBytes(folder_.Path() + "SYS_LOG/" + day + ".log");
    // "--> Завершение работы перед выгрузкой Windows <---" in code page 1251, the text alone.
    EXPECT_EQ(log, "--> \xC7\xE0\xE2\xE5\xF0\xF8\xE5\xED\xE8\xE5 \xF0\xE0\xE1\xEE\xF2\xFB \xEF\xE5\xF0\xE5\xE4 "
                   "\xE2\xFB\xE3\xF0\xF3\xE7\xEA\xEE\xE9 Windows <---\r\n");
    EXPECT_TRUE(std::filesystem::exists(MainSettingsPath()));
    // All six units save their settings in index order, after the journal was cleared of the
    // loads.
    EXPECT_EQ(journal_.Entries(),
              (std::vector<std::string>{"save PUF", "save PUO1", "save PUO2", "save PUO3", "save PUG", "save PKN"}));
    // The line went to the file directly; only the spool's start is an event.
    EXPECT_EQ(TakeEvents(events_),
              (std::vector<std::string>{"--> База данных не принимает команды: запись в буфер SPOOL <---"}));
}

TEST_F(ServiceMainTest, AMainSettingsFileThatCannotBeWrittenIsReportedAndTheUnitsStillSave)
{
    CreateUnits(6);
    journal_.Clear();
    TakeEvents(events_);
    // A folder where the file should be: the replace cannot succeed.
    std::filesystem::create_directories(MainSettingsPath());
    EXPECT_FALSE(main_->SaveSettings());
    EXPECT_EQ(TakeEvents(events_), (std::vector<std::string>{"Ошибка в SaveSettings."}));
    // The failure is logged once, yet all six units still record a save.
    EXPECT_EQ(journal_.Entries().size(), 6u);
}

// Threads that have all ended at their stop leave nothing to wait for.
TEST_F(ServiceMainTest, OrderedShutdownStopsFlotationFirstAndSaves)
{
    CreateUnits(6);
    // Starts PUO1, PUF, PKN and PUG in that order; PUO2 and PUO3 stay stopped.
    for (int i : {UNIT_PUO1, UNIT_PUF, UNIT_PKN, UNIT_PUG})
        main_->ToggleUnit(i);
    journal_.Clear();
    std::vector<int> waits;
    main_->OrderedShutdown([&](int ms) {
        waits.push_back(ms);
        journal_.Add("wait");
    });
    EXPECT_TRUE(main_->Core.IsClosing());
    EXPECT_TRUE(waits.empty());
    // Only the running units are stopped: PUF first, then the others in index order whatever order
    // they were started in; after that all six are saved.
    EXPECT_EQ(journal_.Entries(),
              (std::vector<std::string>{"stop PUF", "stop PUO1", "stop PUG", "stop PKN", "save PUF", "save PUO1",
                                        "save PUO2", "save PUO3", "save PUG", "save PKN"}));
    EXPECT_TRUE(std::filesystem::exists(MainSettingsPath()));
}

// What the close cannot write goes to the spool; with no spool (the setting at 0, or a disk that
// refuses) it is counted in the system log.
TEST_F(ServiceMainTest, StatementsThatCannotBeWrittenAtCloseAreSpooled)
{
    CreateUnits(6);
    // No connect has been tried, so at close these two statements cannot reach a database.
    main_->Core.Push_MySQL_cmd("update pu1_state set RecMoment=now()");
    main_->Core.Push_MySQL_cmd("update pu2_state set RecMoment=now()");
    main_->OrderedShutdown([](int) {});
    // Both statements reach the spool, and DiskBytes above zero shows they are on disk.
    EXPECT_EQ(main_->Core.Work().StatementSpool().Depth(), 2);
    EXPECT_GT(main_->Core.Work().StatementSpool().DiskBytes(), 0);
    const std::string log =
        ReadFileBytes(folder_.Path() + "SYS_LOG/" + FormatDateTime("yyyy_mm_dd", clock_.Now()) + ".log");
    EXPECT_EQ(Cp1251ToUtf8(log).find("Не записано"), std::string::npos) << "nothing is lost";
}

TEST_F(ServiceMainTest, StatementsThatCannotBeWrittenAtCloseWithoutASpoolAreCountedInTheSystemLog)
{
    CreateUnits(6);
    // With the spool closed, the close has nowhere to put the two statements except the count in
    // the log.
    main_->Core.Work().StatementSpool().Close();
    main_->Core.Push_MySQL_cmd("update pu1_state set RecMoment=now()");
    main_->Core.Push_MySQL_cmd("update pu2_state set RecMoment=now()");
    main_->OrderedShutdown([](int) {});
    const std::string day = FormatDateTime("yyyy_mm_dd", clock_.Now());
    const std::string log = ReadFileBytes(folder_.Path() + "SYS_LOG/" + day + ".log");
    // After the close's own line, the one line written directly (the text alone), with the
    // count of both statements.
    EXPECT_TRUE(Cp1251ToUtf8(log).ends_with(
        " | --> Закрытие программы <---\r\n*** Не записано в базу данных команд SQL: 2\r\n"))
        << Cp1251ToUtf8(log);
}

// ---------------------------------------------------------------- with the database

class ServiceMainDatabase : public DatabaseSuite<ServiceMainDatabase, Between::Clear, ServiceMainTest> {
public:
    // Prefix for this suite's private database name.
    static constexpr const char* kDatabasePrefix = "svc_main";

protected:
    // Points the service at the suite's database instead of the base fixture's unused name.
    std::string DatabaseName() override { return db_->Name(); }
};

TEST_F(ServiceMainDatabase, SequenceWaitsForTheFirstConnectionThenHidesAndTogglesInOrder)
{
    CreateUnits(6);
    main_->Core.MutableSettings().AutoHide = true;
    main_->Core.MutableSettings().AutoStart = true;
    int hides = 0;
    // No connection has been made yet, so thirty ticks neither hide the window nor move the step.
    for (int tick = 0; tick < 30; ++tick)
        main_->TimerBackWorkTimer([&] { ++hides; });
    EXPECT_EQ(hides, 0);
    EXPECT_EQ(main_->Sequence.BackWorkStep, 0);
    // Started by hand before the sequence reaches it: the sequence stops it again.
    main_->ToggleUnit(UNIT_PUO3);
    journal_.Clear();

    // One connect attempt against the suite's database; after it the sequence starts counting.
    main_->Core.TimerMySQLConnectTimer();
    ASSERT_TRUE(main_->Core.WorkConnected());
    TakeEvents(events_);
    std::vector<std::string> order;
    // Tick n is the nth connected tick and so runs step n; each tick's journal entries are tagged
    // with the tick number and then cleared.
    for (int tick = 1; tick <= 20; ++tick) {
        main_->TimerBackWorkTimer([&] { ++hides; });
        for (const auto& entry : journal_.Entries())
            order.push_back(std::to_string(tick) + " " + entry);
        journal_.Clear();
        if (tick == 2) {
            EXPECT_EQ(hides, 1);
        }
    }
    EXPECT_EQ(hides, 1);
    // PUO3 was already running, so its toggle at step 9 is a stop; every other unit is started,
    // one every two steps from 5 to 15.
    EXPECT_EQ(order, (std::vector<std::string>{"5 start PUO1", "7 start PUO2", "9 stop PUO3", "11 start PUG",
                                               "13 start PKN", "15 start PUF"}));
    EXPECT_EQ(CountOf(TakeEvents(events_), "## Скрытый режим ##"), 1);
}

TEST_F(ServiceMainDatabase, OrderedShutdownWritesWhatTheStoppedThreadsQueued)
{
    CreateUnits(6);
    main_->Core.TimerMySQLConnectTimer();
    ASSERT_TRUE(main_->Core.WorkConnected());
    // More than one work tick's worth, as several threads leave at once.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(main_->Core.Add_log_record("Запись " + std::to_string(i), "СЛУЖБА ПРИЕМА", 0, ""));
    main_->OrderedShutdown([&](int) {
        // The timers are off once Closing is set: nothing is written by them.
        main_->Core.TimerMySQL_workTimer();
    });
    EXPECT_EQ(main_->Core.Work().CommandQueueCount(), 0);
    EXPECT_EQ(db_->Count("control_log"), 30);
    EXPECT_EQ(main_->Core.Work().ProcessedCommandCount(), 30);
    // Code 170 answers ProcessedCommandCount, here 30.
    EXPECT_EQ(main_->LinkQuery(170), 30); // the link window's statement count
}

TEST_F(ServiceMainDatabase, CloseWaitsForAThreadStillEndingButNotBeyondTheBound)
{
    CreateUnits(6);
    main_->Core.TimerMySQLConnectTimer();
    ASSERT_TRUE(main_->Core.WorkConnected());
    main_->ToggleUnit(UNIT_PUG);
    // The unit acknowledges the stop but its thread ends only later, leaving its last row.
    auto& pug = *main_->Unit(UNIT_PUG);
    // The cast assumes the unit came from CreateUnits, which makes only RecordingUnit objects.
    dynamic_cast<RecordingUnit&>(pug).EndsLate = true;
    int waited = 0;
    // Each wait marks PUG as still running; once 950 ms in all have been waited, it writes a last
    // row and lets PUG end, and that row must still reach the database.
    main_->OrderedShutdown([&](int ms) {
        waited += ms;
        clock_.AdvanceMs(ms);
        pug.Running = true; // still ending
        if (waited == 750 + 200) {
            main_->Core.Add_log_record("Последняя запись", "", 0, "");
            pug.Running = false;
        }
    });
    // The total stops at 950, so the close stopped waiting as soon as the thread ended.
    EXPECT_EQ(waited, 950);
    EXPECT_EQ(db_->Count("control_log"), 1);

    // A thread that never ends holds the close for the bound only.
    main_->Core.SetClosing(false);
    pug.Running = true;
    waited = 0;
    main_->OrderedShutdown([&](int ms) {
        waited += ms;
        clock_.AdvanceMs(ms);
        pug.Running = true;
    });
    // A thread that never ends costs 750 ms plus kShutdownDrainMs and no more.
    EXPECT_EQ(waited, 750 + ServiceMain::kShutdownDrainMs);
}

// A TCP relay between the service and the private server that can freeze: it then keeps every
// connection open and answers nothing, as a server that hangs without closing.
class FreezingRelay {
public:
    explicit FreezingRelay(const std::string& serverHost)
    {
        // The server port follows the last colon of the host; with no colon the MySQL default 3306
        // is used.
        const auto colon = serverHost.rfind(':');
        serverPort_ = colon == std::string::npos ? 3306 : std::stoi(serverHost.substr(colon + 1));
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The zeroed address asks for any free loopback port, and getsockname then reads the
        // chosen one; if any step fails no thread starts and port_ stays 0.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Relay(); });
    }
    ~FreezingRelay()
    {
        // The relay thread checks stop_ at least every 20 ms poll timeout, so the join returns
        // soon; the sockets are closed only after the join, when that thread no longer touches
        // fds_.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (const int fd : fds_)
            ::close(fd);
        ::close(listener_);
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Returns once the relay has stopped forwarding (a round under way may still have passed on).
    void Freeze()
    {
        // The round running now may have built its poll list before frozen_ was set, so Freeze
        // waits for two more rounds to start; the later of them is certain to see the flag.
        frozen_ = true;
        const int round = rounds_;
        while (rounds_ < round + 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    void Relay()
    {
        std::vector<std::pair<int, int>> pairs; // service side, server side
        // A timed-out poll still ends a round, so rounds_ keeps rising while idle and Freeze
        // cannot stall.
        for (; !stop_; ++rounds_) {
            std::vector<pollfd> polled{{listener_, POLLIN, 0}};
            // While frozen only the listener is polled: new connections are still accepted, but no
            // bytes move and no connection is closed, so the service waits on open sockets.
            if (!frozen_)
                for (const auto& [client, server] : pairs) {
                    polled.push_back({client, POLLIN, 0});
                    polled.push_back({server, POLLIN, 0});
                }
            if (::poll(polled.data(), polled.size(), 20) <= 0)
                continue;
            if (polled[0].revents & POLLIN) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(static_cast<uint16_t>(serverPort_));
                // A pair is relayed only if both sockets exist and the connect succeeds; both
                // descriptors are still kept in fds_ for the destructor.
                if (client >= 0 && server >= 0 &&
                    ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                    pairs.emplace_back(client, server);
                fds_.push_back(client);
                fds_.push_back(server);
            }
            for (size_t i = 1; i < polled.size(); ++i) {
                if ((polled[i].revents & (POLLIN | POLLHUP)) == 0)
                    continue;
                // Entries 2k+1 and 2k+2 of polled are the two ends of pair k, e.g. i = 3 or 4
                // gives pair 1; a pair appended this round is not yet in polled, so the indices
                // still match.
                const auto& pair = pairs[(i - 1) / 2];
                const int to = polled[i].fd == pair.first ? pair.second : pair.first;
                char buffer[16384];
                // On hang-up the read returns 0 and nothing is forwarded; the pair stays in the
                // list.
                const ssize_t got = ::read(polled[i].fd, buffer, sizeof buffer);
                // Negating the result and casting to void discards it without the unused-result
                // warning.
                if (got > 0)
                    (void)!::write(to, buffer, static_cast<size_t>(got));
            }
        }
    }

    int listener_ = -1;
    int port_ = 0;
    int serverPort_ = 0;
    std::atomic<bool> frozen_{false};
    std::atomic<bool> stop_{false};
    // Read by Freeze on the test thread while the relay thread advances it, hence atomic.
    std::atomic<int> rounds_{0};
    std::vector<int> fds_;
    std::thread thread_;
};

// A forced shutdown (SIGTERM, the session's end) while the server hangs without closing: the
// queue is on disk at once, the writing is cut at the bound, and a later start writes every
// statement exactly once.
TEST_F(ServiceMainDatabase, ForcedShutdownAgainstAServerThatHangsSpoolsTheQueueWithinTheBound)
{
    // The service connects through the relay, which passes everything on until it is frozen.
    FreezingRelay relay(TestDatabase::Host());
    main_->Core.MutableSettings().HostName = relay.Host();
    CreateUnits(6);
    main_->Core.TimerMySQLConnectTimer();
    ASSERT_TRUE(main_->Core.WorkConnected());
    constexpr int kQueued = 50;
    for (int i = 0; i < kQueued; ++i)
        ASSERT_TRUE(main_->Core.Add_log_record("Запись " + std::to_string(i), "", 0, ""));
    // The rows are queued while connected, so they sit in the command queue, not the spool.
    ASSERT_EQ(main_->Core.Work().CommandQueueCount(), kQueued);
    relay.Freeze();

    using Steady = std::chrono::steady_clock;
    const auto start = Steady::now();
    std::atomic<bool> closed{false};
    // Holds -1 until the watch thread first sees spool bytes on disk, then the milliseconds since
    // start.
    std::atomic<int64_t> spooledMs{-1};
    std::thread watch([&] {
        while (!closed && spooledMs < 0) {
            if (main_->Core.Work().StatementSpool().DiskBytes() > 0)
                spooledMs = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The waits really sleep, so tookMs measures how long the close holds against the frozen
    // server.
    main_->ForcedShutdown([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
    closed = true;
    watch.join();
    std::cout << "queue on disk after " << spooledMs << " ms, forced shutdown took " << tookMs << " ms\n";
    EXPECT_GE(spooledMs, 0);
    EXPECT_LT(spooledMs, 1000);
    EXPECT_LT(tookMs, ServiceMain::kShutdownDrainMs + 2000);
    EXPECT_EQ(main_->Core.Work().CommandQueueCount(), 0);
    // The fifty queued rows plus the close's own journal row, as in the forced shutdown without a
    // database.
    EXPECT_EQ(main_->Core.Work().StatementSpool().Depth(), kQueued + 1);
    EXPECT_EQ(db_->Count("control_log"), 0);

    // The next start writes them, each once.
    main_.reset();
    main_ = std::make_unique<ServiceMain>(clock_, DatabaseName(), folder_.Path(), events_);
    main_->Core.MutableSettings().HostName = TestDatabase::Host();
    main_->Core.MutableSettings().Login = TestDatabase::User();
    main_->Core.MutableSettings().Password = TestDatabase::Password();
    CreateUnits(6);
    main_->Core.TimerMySQLConnectTimer();
    ASSERT_TRUE(main_->Core.WorkConnected());
    // Up to twenty work ticks, stopping early once the spool is no longer active.
    for (int tick = 0; tick < 20 && main_->Core.Work().StatementSpool().Active(); ++tick)
        main_->Core.TimerMySQL_workTimer();
    EXPECT_EQ(db_->Count("control_log"), kQueued + 1);
    // Every message is different, so a distinct count equal to the total shows no statement was
    // written twice.
    EXPECT_EQ(*db_->Scalar("select count(distinct MessageText) from control_log"), std::to_string(kQueued + 1));
}

TEST(SpoolDepth, RefusalLineOfTheReceiveControlPage)
{
    WriteRefusal refusal;
    // Nothing refused and nothing held gives an empty line.
    EXPECT_EQ(RefusalText(refusal, 0, 0), "");
    // Without a refusal only the quarantine part appears.
    EXPECT_EQ(RefusalText(refusal, 2, 0), "в карантине команд SQL: 2");
    refusal.Refused(1290, "read only", EncodeDateTime(2025, 3, 14, 8, 5, 10, 0), 0);
    // Parts are joined by "; ": the refusal's time and error code, the quarantine count, then the
    // count lost to the refusal.
    EXPECT_EQ(RefusalText(refusal, 2, 3), "Сервер БД не принимает запись с 14.03.2025 08:05:10 (ошибка 1290); "
                                          "в карантине команд SQL: 2; потеряно при отказе сервера: 3");
    // Accepted clears the refusal, so with zero counts the line is empty again.
    refusal.Accepted();
    EXPECT_EQ(RefusalText(refusal, 0, 0), "");
}

} // namespace
