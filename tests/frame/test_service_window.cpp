// The main window and the alarm windows offscreen: the frame, FormCreate, hide / close /
// "Закрыть", the refresh, the auto-hide sequence against the private MariaDB, the alarm
// windows fed by the event drain, the GUI notifier and the application's error handler.

#include "AlarmWindows.h"
#include "DatabaseSuite.h"
#include "DateTime.h"
#include "EventReader.h"
#include "GuiNotifier.h"
#include "LinkClient.h"
#include "LinkEndpoint.h"
#include "Main.h"
#include "ProcessList.h"
#include "PageReceiveControl.h"
#include "ProgramPaths.h"
#include "RecordingUnit.h"
#include "ServiceApplication.h"
#include "ServiceMain.h"
#include "Showerr.h"
#include "TempFolder.h"
#include "TestDatabase.h"

#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "TestMain.h"
#include "WindowPicture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace orvex;
using namespace orvex::test;

namespace {

// Returns an empty string for a cell that has no item, so checks on rows that were never filled
// compare against QString() instead of dereferencing null.
QString Cell(QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

// Each test gets a fresh ServiceMain and TFormMain on a temporary folder. Units come from a
// factory of RecordingUnit objects that share journal_, so the order of load, start, stop and save
// calls can be compared as plain strings.
class MainWindow : public SuiteDatabase<MainWindow> {
public:
    static constexpr const char* kDatabasePrefix = "svc_window";

protected:
    void SetUp() override
    {
        // Without a reachable database the service still gets a name and can be built; only tests
        // that call Connect need the server, and they are skipped there.
        const bool haveDatabase = db_->Available();
        main_ = std::make_unique<ServiceMain>(DefaultClock(), haveDatabase ? db_->Name() : "orvex_none", folder_.Path(),
                                              events_);
        // The connection settings go into the core before the form exists, so any later connect
        // tick uses the test server's host and credentials.
        main_->Core.MutableSettings().HostName = TestDatabase::Host();
        main_->Core.MutableSettings().Login = TestDatabase::User();
        main_->Core.MutableSettings().Password = TestDatabase::Password();
        form_ = std::make_unique<TFormMain>(*main_);
        // The process id in the name keeps test processes that run at the same time from competing
        // for one link name.
        form_->LinkEndpointName = "orvex-test-window-" + std::to_string(::getpid());
        // failAtUnit_ lets a test make FormCreate fail partway: the factory throws for that index
        // and builds a RecordingUnit named from kUnitNames for every other one.
        form_->UnitFactory = [this](int index, const std::string& ini,
                                    ServiceCore&) -> std::unique_ptr<UnitController> {
            if (index == failAtUnit_)
                throw std::runtime_error("no such unit");
            return std::make_unique<RecordingUnit>(kUnitNames[index], ini, journal_);
        };
        // The tests drive the handlers themselves.
        for (QTimer* timer : form_->findChildren<QTimer*>())
            timer->stop();
    }
    // The form is built on *main_, so it is destroyed first. The program folder is cleared so the
    // next test does not start with this one's.
    void TearDown() override
    {
        form_.reset();
        main_.reset();
        SetProgramFolder("");
    }

    // Runs one connect tick by hand and requires a working connection. A skip or failed assertion
    // here only leaves this helper, so callers check IsSkipped or HasFatalFailure afterwards.
    void Connect()
    {
        ORVEX_REQUIRE_DATABASE(*db_);
        main_->Core.TimerMySQLConnectTimer();
        ASSERT_TRUE(main_->Core.WorkConnected());
    }

    TempFolder folder_;
    TEventFIFO events_{400};
    UnitJournal journal_;
    // -1 matches no unit index, so by default every unit is created.
    int failAtUnit_ = -1;
    std::unique_ptr<ServiceMain> main_;
    std::unique_ptr<TFormMain> form_;
};

TEST_F(MainWindow, FrameHasTitleFixedSizePagesAndBar)
{
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Служба приема ORVEX ( 1.42 )"));
    EXPECT_EQ(form_->size(), QSize(632, 493));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(form_->minimumSize(), form_->maximumSize());
    const QStringList captions{
        "&1 Контроль приема",        "&2 Подключение аппаратуры", "&3 Калибровки",   "&4 Планировка сигналов ПУФ",
        "&5 Состояние оборудования", "&6 Настройка дозаторов",    "&7 Timer control"};
    ASSERT_EQ(form_->PageControl->count(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(form_->PageControl->tabText(i), captions[i]);
        // Only the last page (index 6) is hidden; the other six tabs are visible.
        EXPECT_EQ(form_->PageControl->isTabVisible(i), i != 6) << i;
    }
    EXPECT_EQ(form_->ButClose->text(), QStringLiteral("Закрыть"));
    EXPECT_EQ(form_->ButHide->text(), QStringLiteral("Скрыть"));
    EXPECT_TRUE(form_->ButHide->isDefault());
    // The title bar's close button is there (it only minimises), and the test button has its hint.
    EXPECT_TRUE(form_->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(form_->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_EQ(form_->Page1->ButMySQL_test->toolTip(), QStringLiteral("Протестировать параметры соединения"));
    // Expected interval in milliseconds for each of the form's timers, checked even though SetUp
    // stopped them, since stopping keeps the interval.
    const std::pair<QTimer*, int> intervals[] = {{form_->TimerMySQLConnect, 10000}, {form_->TimerGetLog, 250},
                                                 {form_->TimerMySQL_work, 100},     {form_->TimerMySQL_select, 100},
                                                 {form_->TimerHourUpdate, 1000},    {form_->TimerUpdate, 250},
                                                 {form_->TimerBackWork, 750}};
    for (const auto& [timer, ms] : intervals)
        EXPECT_EQ(timer->interval(), ms);
}

// FormCreate must log the start, queue the start journal row, load all six units in order, build
// the status grid and open the link endpoint.
TEST_F(MainWindow, FormCreateAnnouncesMakesUnitsFillsTheGridAndOpensTheLink)
{
    form_->FormCreate();
    EXPECT_TRUE(form_->TimerMySQLConnect->isActive());
    const auto texts = TakeEvents(events_);
    EXPECT_TRUE(Contains(texts, "--> Запуск программы <---"));
    // Before the first connect the journal row waits in the spool, not in the queue.
    std::string statement;
    // The statement queue is empty because no connection has been made yet; the row is found in
    // the spool below.
    EXPECT_FALSE(main_->Core.Work().Pop_MySQL_cmd(statement));
    SpoolRecord record;
    ASSERT_TRUE(main_->Core.Work().StatementSpool().Next(record));
    EXPECT_NE(record.Text.find("'Запуск службы приема'"), std::string::npos);
    EXPECT_EQ(journal_.Entries(),
              (std::vector<std::string>{"load PUF", "load PUO1", "load PUO2", "load PUO3", "load PUG", "load PKN"}));
    QTableWidget* grid = form_->Page1->StringGridMainStatus;
    // One header row plus one row per unit, in the same order as the loads: row 1 is ПУФ and row 6
    // is ПКН.
    EXPECT_EQ(grid->rowCount(), 7);
    EXPECT_EQ(grid->columnCount(), 4);
    EXPECT_EQ(Cell(grid, 0, 0), QStringLiteral("Объект"));
    EXPECT_EQ(Cell(grid, 0, 3), QStringLiteral("Ошибок обмена"));
    EXPECT_EQ(Cell(grid, 1, 0), QStringLiteral("ПУФ"));
    EXPECT_EQ(Cell(grid, 6, 0), QStringLiteral("ПКН"));
    EXPECT_EQ(grid->columnWidth(1), 114);
    EXPECT_EQ(grid->rowHeight(3), 28);
    // The refresh tick fills the grid before the picture is taken; without pictures the window is
    // never shown.
    if (PicturesWanted()) {
        form_->show();
        form_->TimerUpdateTimer();
        EXPECT_TRUE(SaveWindowPicture(*form_, "main-window"));
    }

    // The link endpoint answers on this (the main) thread.
    main_->Unit(UNIT_PUO2)->CycleCounter = 3;
    LinkAnswer answer;
    std::atomic<bool> done{false};
    // The client runs on its own thread because this thread's event loop serves the endpoint.
    // qWaitFor keeps that loop turning, whereas a plain join here would block the answer until the
    // client's timeout.
    std::thread client([&] {
        answer = LinkClient(form_->LinkEndpointName, ProgramFileOf(::getpid())).AskLinkCounter(130, 10000);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 15000)) << "the link answered on the main thread";
    client.join();
    // The value returned is the PUO2 cycle counter set just before the request.
    EXPECT_EQ(answer.result, LinkResult::Answered);
    EXPECT_EQ(answer.value, 3);
}

TEST_F(MainWindow, TakenLinkNameIsReportedAndBoundOnARefreshTickOnceFree)
{
    const std::string name = form_->LinkEndpointName;
    // A second endpoint already holds the name, so the form's own endpoint cannot be created. Its
    // handler is never asked in this test.
    auto holder = std::make_unique<LinkEndpoint>([](int32_t) { return -1; }, name);
    ASSERT_TRUE(holder->CreateLinkWindow());
    form_->FormCreate();
    form_->TimerUpdateTimer();
    const auto taken = TakeEvents(events_);
    // Across FormCreate and one refresh tick that still finds the name taken, the report appears
    // exactly once.
    EXPECT_EQ(std::count_if(taken.begin(), taken.end(),
                            [&](const std::string& text) {
                                // rfind at position 0 is a prefix test. The holder's user name
                                // that follows the prefix is not checked.
                                return text.rfind("Окно связи не создано, имя " + name + " занято: пользователь ", 0) ==
                                       0;
                            }),
              1);

    // Once the holder is gone the name is free, and the next refresh tick creates the form's
    // endpoint.
    holder.reset();
    form_->TimerUpdateTimer();
    EXPECT_TRUE(Contains(TakeEvents(events_), "Окно связи создано: " + name));
    main_->Unit(UNIT_PUO2)->CycleCounter = 7;
    LinkAnswer answer;
    std::atomic<bool> done{false};
    std::thread client([&] {
        answer = LinkClient(name, ProgramFileOf(::getpid())).AskLinkCounter(130, 2000);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 3000));
    client.join();
    EXPECT_EQ(answer.result, LinkResult::Answered);
    EXPECT_EQ(answer.value, 7);
}

TEST_F(MainWindow, AFailureInFormCreateSkipsTheRestAndTheServiceRunsOn)
{
    // PUO3 throws, so the units created before it exist and the ones after it do not. The grid
    // filling and the link opening that follow in FormCreate are skipped.
    failAtUnit_ = UNIT_PUO3;
    form_->FormCreate();
    const auto texts = TakeEvents(events_);
    EXPECT_TRUE(Contains(texts, "*** Ошибка: no such unit"));
    EXPECT_NE(main_->Unit(UNIT_PUO2), nullptr);
    EXPECT_EQ(main_->Unit(UNIT_PUO3), nullptr);
    EXPECT_EQ(main_->Unit(UNIT_PKN), nullptr);
    EXPECT_EQ(Cell(form_->Page1->StringGridMainStatus, 1, 0), QString()); // grid step skipped
    // No endpoint was ever opened, so a short 200 ms request finds nothing.
    EXPECT_EQ(LinkClient(form_->LinkEndpointName, ProgramFileOf(::getpid())).AskLinkCounter(170, 200).result,
              LinkResult::NotFound);
    // The window still works: a unit that exists starts with its toggle.
    main_->ToggleUnit(UNIT_PUO1);
    EXPECT_TRUE(main_->Unit(UNIT_PUO1)->Running);
}

TEST_F(MainWindow, ClosingWithTheFrameOnlyMinimises)
{
    // The tray check is replaced, so the offscreen test runs as if a tray were present.
    form_->TrayAvailable = [] { return true; };
    form_->FormCreate();
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    // close() returns false because the close event is refused: the window only minimises and the
    // core is not marked as closing.
    EXPECT_FALSE(form_->close());
    EXPECT_TRUE(form_->isMinimized());
    EXPECT_FALSE(main_->Core.IsClosing());
    form_->TrayIcon1Restore();
    EXPECT_TRUE(form_->isVisible());
    EXPECT_FALSE(form_->isMinimized());
    // With a tray, "Скрыть" hides the window fully and still does not end the service.
    QTest::mouseClick(form_->ButHide, Qt::LeftButton);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_FALSE(main_->Core.IsClosing());
}

// Without a tray a hidden window could never be reached again: "Скрыть" and the auto-hide
// only minimise it.
TEST_F(MainWindow, WithoutATrayHidingOnlyMinimises)
{
    // The two ways a window can be hidden: the button, and two back-work ticks, which after a
    // connection hide the window when AutoHide is on.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Скрыть", [this] { QTest::mouseClick(form_->ButHide, Qt::LeftButton); }},
        {"AutoHide",
         [this] {
             for (int tick = 0; tick < 2; ++tick)
                 form_->TimerBackWorkTimer();
         }},
    };
    // Each of the four combinations rebuilds the fixture through TearDown and SetUp, so no window
    // or unit state carries over from the previous one.
    for (const auto& [way, hideWindow] : ways) {
        for (bool tray : {false, true}) {
            SCOPED_TRACE(std::string(way) + (tray ? " with a tray" : " without a tray"));
            TearDown();
            SetUp();
            main_->Core.MutableSettings().AutoHide = true;
            // AutoStart is off so the back-work ticks only hide the window and start no units.
            main_->Core.MutableSettings().AutoStart = false;
            form_->TrayAvailable = [tray] { return tray; };
            form_->FormCreate();
            form_->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
            if (std::string(way) == "AutoHide")
                Connect();
            // A skip inside Connect only ended that helper, so the whole test ends here.
            if (IsSkipped())
                return;
            hideWindow();
            // Lets the window-state changes from the hide be processed before they are checked.
            QCoreApplication::processEvents();
            EXPECT_TRUE(form_->isMinimized());
            // With a tray the window is minimised and hidden. Without one it stays visible, so it
            // can still be reached.
            EXPECT_EQ(form_->isVisible(), !tray);
        }
    }
}

TEST_F(MainWindow, ATrayThatAppearsLaterIsUsedAgain)
{
    bool tray = false;
    form_->TrayAvailable = [&tray] { return tray; };
    form_->FormCreate();
    TakeEvents(events_);
    main_->ToggleUnit(UNIT_PUO1);
    form_->TimerUpdateTimer();
    // The first refresh with a running unit finds no tray: it sets TrayFailed, leaves the icon
    // hidden and logs the error.
    EXPECT_TRUE(main_->TrayFailed);
    EXPECT_FALSE(form_->TrayIcon1->isVisible());
    EXPECT_TRUE(Contains(TakeEvents(events_), "Ошибка обновления значка в панели задач"));

    // When the tray appears, the next refresh clears the flag and shows the icon, and hiding works
    // fully again.
    tray = true;
    form_->TimerUpdateTimer();
    EXPECT_FALSE(main_->TrayFailed);
    EXPECT_TRUE(form_->TrayIcon1->isVisible());
    QTest::mouseClick(form_->ButHide, Qt::LeftButton);
    EXPECT_FALSE(form_->isVisible());
    // Stops PUO1 again, the unit started above.
    main_->ToggleUnit(UNIT_PUO1);
}

TEST_F(MainWindow, CloseButtonStopsUnitsSavesAndEnds)
{
    form_->FormCreate();
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    // Two units are started and the journal is cleared, so only what the close button does is
    // compared.
    main_->ToggleUnit(UNIT_PKN);
    main_->ToggleUnit(UNIT_PUF);
    journal_.Clear();
    QTest::mouseClick(form_->ButClose, Qt::LeftButton);
    EXPECT_TRUE(main_->Core.IsClosing());
    EXPECT_FALSE(form_->TimerMySQLConnect->isActive());
    EXPECT_FALSE(form_->isVisible());
    // Stop entries appear only for the two running units and come before any save. All six units
    // then save, in unit order.
    EXPECT_EQ(journal_.Entries(), (std::vector<std::string>{"stop PUF", "stop PKN", "save PUF", "save PUO1",
                                                            "save PUO2", "save PUO3", "save PUG", "save PKN"}));
    // Closing also writes the main settings file.
    EXPECT_TRUE(std::filesystem::exists(MainSettingsPath()));
}

TEST_F(MainWindow, CloseButtonEndsTheMessageLoopEvenWithAnAlarmShown)
{
    form_->FormCreate();
    form_->show();
    TShowErrorForm alarm;
    alarm.ShowEvent("Авария", 45000.5, EK_ALARM);
    // The click is queued, so it runs inside exec below, with the alarm window still on screen.
    QTimer::singleShot(0, form_.get(), [this] { QTest::mouseClick(form_->ButClose, Qt::LeftButton); });
    bool guardFired = false;
    // If the loop never ends, the guard leaves it with code 1 after five seconds, so a hang fails
    // the test instead of blocking the suite.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        guardFired = true;
        QCoreApplication::exit(1);
    });
    guard.start(5000);
    // Exit code 0 comes only from the close button ending the loop; the guard would return 1.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(guardFired);
    EXPECT_TRUE(main_->Core.IsClosing());
    EXPECT_TRUE(alarm.isVisible()); // the alarm window never refused the end
}

// A queued select is answered as soon as it arrives, not at its timer's next tick; with that
// timer switched off (the hidden timer page) it waits.
TEST_F(MainWindow, QueuedSelectIsAnsweredAtOnceWhileItsTimerIsOn)
{
    Connect();
    auto first = std::make_shared<TMySQL_select_item>("select 41 Rez");
    // All timers were stopped in SetUp, so this select stays queued; after 100 ms it is still
    // waiting.
    ASSERT_TRUE(main_->Core.Work().Push_MySQL_select(first));
    QTest::qWait(100);
    EXPECT_EQ(main_->Core.Work().SelectQueueCount(), 1);
    // On, with its tick an hour away: only the wake can answer now.
    form_->TimerMySQL_select->start(3600 * 1000);
    auto second = std::make_shared<TMySQL_select_item>("select 42 Rez");
    ASSERT_TRUE(main_->Core.Work().Push_MySQL_select(second));
    // Both queued selects are answered by the wake, the waiting one included, long before the
    // hour-long tick.
    EXPECT_TRUE(QTest::qWaitFor([&] { return main_->Core.Work().SelectQueueCount() == 0; }, 3000));
    SqlVariant value;
    // A zero wait is enough because the answer is already stored.
    ASSERT_TRUE(second->Wait(0, value));
    EXPECT_EQ(value, SqlVariant("42"));
    ASSERT_TRUE(first->Wait(0, value));
    EXPECT_EQ(value, SqlVariant("41"));
}

TEST_F(MainWindow, RefreshShowsAStartedUnitAndGivesUpATrayThatIsNotThere)
{
    form_->FormCreate();
    TakeEvents(events_);
    main_->ToggleUnit(UNIT_PUO1);
    main_->Unit(UNIT_PUO1)->CycleCounter = 12;
    main_->Unit(UNIT_PUO1)->ErrorCount = 1;
    form_->TimerUpdateTimer();
    QTableWidget* grid = form_->Page1->StringGridMainStatus;
    // Row 2 is PUO1: a started unit shows "Активен", its cycle counter and its error count.
    EXPECT_EQ(Cell(grid, 2, 1), QStringLiteral("Активен"));
    EXPECT_EQ(Cell(grid, 2, 2), QStringLiteral("12"));
    EXPECT_EQ(Cell(grid, 2, 3), QStringLiteral("1"));
    // PUF was never started, so its row shows "Пауза".
    EXPECT_EQ(Cell(grid, 1, 1), QStringLiteral("Пауза"));
    main_->ToggleUnit(UNIT_PUO1);
    form_->TimerUpdateTimer();
    EXPECT_EQ(Cell(grid, 2, 1), QStringLiteral("Пауза"));
    // Offscreen there is no tray: it counts as failed, reported once.
    EXPECT_TRUE(main_->TrayFailed);
    const auto texts = TakeEvents(events_);
    // The two refreshes fail on the tray, but the failure is logged only once.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Ошибка обновления значка в панели задач"), 1);
}

TEST_F(MainWindow, NothingHidesOrStartsBeforeTheFirstConnectionThenTheWindowHides)
{
    main_->Core.MutableSettings().AutoHide = true;
    main_->Core.MutableSettings().AutoStart = true;
    form_->TrayAvailable = [] { return true; };
    form_->FormCreate();
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    journal_.Clear();
    // Before any connection, 25 back-work ticks neither hide the window nor start a unit.
    for (int tick = 0; tick < 25; ++tick)
        form_->TimerBackWorkTimer();
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(journal_.Entries().empty());

    Connect();
    // Stops here if Connect skipped or failed, since neither of those ends the test from inside
    // the helper.
    if (IsSkipped() || HasFatalFailure())
        return;
    // After the connection the first tick keeps the window and the second hides it.
    form_->TimerBackWorkTimer();
    EXPECT_TRUE(form_->isVisible());
    form_->TimerBackWorkTimer();
    EXPECT_FALSE(form_->isVisible());
    // The next ticks, counted 3 to 16, start the units, PUO1 to PKN first and PUF last.
    for (int tick = 3; tick <= 16; ++tick)
        form_->TimerBackWorkTimer();
    EXPECT_EQ(journal_.Entries(), (std::vector<std::string>{"start PUO1", "start PUO2", "start PUO3", "start PUG",
                                                            "start PKN", "start PUF"}));
}

TEST_F(MainWindow, FailuresEscapingAHandlerReachAppException)
{
    // main builds a ServiceApplication, so the cast must succeed.
    auto* app = dynamic_cast<ServiceApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    form_->FormCreate();
    TakeEvents(events_);
    // The exception leaves a queued timer callback; the application's handler must turn it into an
    // error event.
    QTimer::singleShot(0, form_.get(), [] { throw std::runtime_error("boom"); });
    std::vector<std::string> seen;
    // Each TakeEvents drains the queue, so the texts are gathered in seen across polls until the
    // error line appears.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& text : TakeEvents(events_))
                seen.push_back(text);
            return Contains(seen, "*** Ошибка: boom");
        },
        30000))
        << ::testing::PrintToString(seen);
    // The handler is left unset before TearDown destroys this form.
    app->OnException = nullptr;
}

// ---------------------------------------------------------------- alarm windows

class AlarmWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        main_ = std::make_unique<ServiceMain>(DefaultClock(), "orvex_none", folder_.Path(), events_);
        alarms_ = std::make_unique<AlarmWindows>(&shared_);
        // The core holds a plain pointer to the alarm windows; TearDown clears it before main_ is
        // destroyed.
        main_->Core.Alarms = alarms_.get();
        main_->Core.SetAppRunning(true);
    }
    void TearDown() override
    {
        main_->Core.Alarms = nullptr;
        main_.reset();
        SetProgramFolder("");
    }
    // One log tick moves the queued events to the alarm windows. processEvents then handles the
    // window work that the tick queued.
    void Drain()
    {
        main_->Core.TimerGetLogTimer();
        QCoreApplication::processEvents();
    }

    TempFolder folder_;
    TEventFIFO events_{400};
    // Declared before alarms_, so this window is destroyed after the AlarmWindows object that uses
    // it.
    TShowErrorForm shared_;
    std::unique_ptr<AlarmWindows> alarms_;
    std::unique_ptr<ServiceMain> main_;
};

TEST_F(AlarmWindowTest, DesignMatches)
{
    EXPECT_EQ(shared_.windowTitle(), QStringLiteral("Внимание"));
    EXPECT_EQ(shared_.size(), QSize(426, 164));
    EXPECT_TRUE(shared_.windowFlags() & Qt::WindowStaysOnTopHint);
    // Masking with Qt::WindowType_Mask isolates the window type from the hint flags.
    EXPECT_EQ((shared_.windowFlags() & Qt::WindowType_Mask), Qt::Tool);
    EXPECT_FALSE(shared_.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(shared_.Label3->geometry(), QRect(6, 36, 414, 85));
    EXPECT_EQ(shared_.ButHide->geometry(), QRect(163, 130, 100, 25));
    EXPECT_EQ(shared_.Label1->text(), QStringLiteral("Время:"));
    EXPECT_EQ(shared_.Timer1->interval(), 10000);
    EXPECT_FALSE(shared_.isVisible());
}

TEST_F(AlarmWindowTest, SharedWindowShowsOnlyTheLatestAlarm)
{
    // Two alarms in one drain: the shared window keeps only the text of the last one and opens no
    // windows of its own.
    PutEventTo(events_, "Первая авария", EK_ALARM);
    PutEventTo(events_, "Вторая авария", EK_ALARM);
    Drain();
    EXPECT_TRUE(shared_.isVisible());
    EXPECT_EQ(shared_.Label3->text(), QStringLiteral("Вторая авария"));
    EXPECT_TRUE(alarms_->OwnWindows().empty());
    // A plain alarm paints the window navy; EK_RED turns it red in the next test.
    EXPECT_EQ(shared_.palette().color(QPalette::Window), QColor(0, 0, 128));
    EXPECT_TRUE(SaveWindowPicture(shared_, "alarm-navy"));
}

TEST_F(AlarmWindowTest, KindChoosesColourAndWindow)
{
    PutEventTo(events_, "Красная", EK_ALARM | EK_RED);
    Drain();
    EXPECT_EQ(shared_.palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_TRUE(SaveWindowPicture(shared_, "alarm-red"));
    shared_.hide();

    // An event with kind 0 is not an alarm and shows no window.
    PutEventTo(events_, "Обычное событие", 0);
    Drain();
    EXPECT_FALSE(shared_.isVisible());
    EXPECT_TRUE(alarms_->OwnWindows().empty());

    // EK_OWN_WINDOW gives each event its own window, so three events make three windows and the
    // shared one stays hidden.
    for (int i = 0; i < 3; ++i)
        PutEventTo(events_, "Своё окно", EK_ALARM | EK_OWN_WINDOW);
    Drain();
    EXPECT_FALSE(shared_.isVisible());
    ASSERT_EQ(alarms_->OwnWindows().size(), 3u);
    for (const auto& window : alarms_->OwnWindows()) {
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->Label3->text(), QStringLiteral("Своё окно"));
        EXPECT_EQ(window->palette().color(QPalette::Window), QColor(0, 0, 128));
        // Mean (320, 200), deviations 25 and 15: six deviations never happen in practice.
        EXPECT_NEAR(window->x(), 320, 150);
        EXPECT_NEAR(window->y(), 200, 90);
    }
}

TEST_F(AlarmWindowTest, ClosingHidesAndTheTimerBringsBackOnlyAVisibleWindow)
{
    PutEventTo(events_, "Авария", EK_ALARM);
    Drain();
    // The QPointer shows that close() only hid the window and did not delete it.
    QPointer<TShowErrorForm> window(&shared_);
    EXPECT_FALSE(shared_.close());
    EXPECT_FALSE(shared_.isVisible());
    // The timer tick does not bring back a window the user closed; it only raises one that is
    // still shown.
    shared_.Timer1Timer();
    EXPECT_FALSE(shared_.isVisible());
    EXPECT_FALSE(window.isNull());
    shared_.show();
    shared_.Timer1Timer();
    EXPECT_TRUE(shared_.isVisible());
    // The button hides the window in the same way as close().
    QTest::mouseClick(shared_.ButHide, Qt::LeftButton);
    EXPECT_FALSE(shared_.isVisible());
}

TEST(AlarmWindowText, MomentShowsDayShortMonthYearAndTime)
{
    const TDateTime moment = EncodeDateTime(2025, 3, 14, 8, 5, 9, 0);
    // The month name comes from the system locale, so the expected text is built with the same
    // locale.
    const QString month = QLocale::system().monthName(3, QLocale::ShortFormat);
    EXPECT_EQ(TShowErrorForm::FormatMoment(moment), QStringLiteral("14 ") + month + QStringLiteral(" 2025 в 08:05:09"));
    TShowErrorForm form;
    form.ShowEvent("Текст", EncodeDateTime(2009, 12, 1, 23, 59, 58, 0), EK_ALARM);
    // The day is zero-padded to two digits.
    EXPECT_TRUE(form.Label2->text().startsWith(QStringLiteral("01 ")));
    EXPECT_TRUE(form.Label2->text().endsWith(QStringLiteral(" 2009 в 23:59:58")));
    form.hide();
}

// ---------------------------------------------------------------- notifier

TEST(GuiNotifierTest, BoxesFromAnyThreadAreShownOnceWhileOpen)
{
    GuiNotifier notifier;
    // The calls come from a worker thread and return without waiting for a box, so join ends at
    // once.
    std::thread worker([&] {
        notifier.ShowMessage("Нет связи", "Ошибка", MessageKind::Error);
        notifier.ShowMessage("Нет связи", "Ошибка", MessageKind::Error);
        notifier.ShowMessage("Другое", "Внимание", MessageKind::Warning);
        notifier.Beep();
    });
    worker.join(); // the worker never waited for a box
    QCoreApplication::processEvents();
    // A second box with the same text and title is not opened while the first is open, so two
    // boxes stand for three calls.
    EXPECT_EQ(notifier.OpenBoxCount(), 2);
    notifier.ShowMessage("Нет связи", "Ошибка", MessageKind::Error);
    EXPECT_EQ(notifier.OpenBoxCount(), 2);
    // Closes every open message box; the count drops back to zero once the close events are
    // handled.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QMessageBox"))
            widget->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return notifier.OpenBoxCount() == 0; }, 2000));
    // After the earlier box has closed, the same message opens a box again.
    notifier.ShowMessage("Нет связи", "Ошибка", MessageKind::Error);
    EXPECT_EQ(notifier.OpenBoxCount(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    // The ServiceApplication exists before any test runs, because the tests build widgets and one
    // of them looks it up as the application instance.
    ServiceApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return orvex::test::RunAllTests();
}
