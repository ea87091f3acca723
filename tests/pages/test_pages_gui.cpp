// The operator pages in the real main window, offscreen, with the real controllers, a Modbus
// slave as the flotation panel and the private MariaDB. With ORVEX_SCREENSHOT_DIR set, every
// page is also saved there as a PNG (run under xvfb-run to see the real fonts).

// Before any Qt header: the flotation signal set has a member named like Qt's "signals" keyword.
#include "DatabaseSuite.h"
#include "Puf_ctrl.h"

#include "CalibrationEditor.h"
#include "DateTime.h"
#include "FakeClock.h"
#include "HardConnect.h"
#include "Main.h"
#include "ModbusSlave.h"
#include "PageCalibration.h"
#include "PageDosers.h"
#include "PageEquipmentState.h"
#include "PageHardConnect.h"
#include "PageReceiveControl.h"
#include "PageSignalPlan.h"
#include "PageTimerControl.h"
#include "RecordingNotifier.h"
#include "ServiceMain.h"
#include "SignalTableEditor.h"
#include "TestDatabase.h"

#include "TempFolder.h"
#include "WaitFor.h"
#include "TestMain.h"
#include "WindowPicture.h"

#include <gtest/gtest.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace orvex;
using namespace orvex::test;

namespace {

// A cell the grid never filled has no item and reads as an empty string.
QString Cell(QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

// Each test gets a main window built on a ServiceMain that uses a temporary folder, a fake clock
// and the test database, with its connection settings pointed at the test server.
class Pages : public DatabaseSuite<Pages> {
public:
    static constexpr const char* kDatabasePrefix = "pages_gui";

protected:
    void SetUp() override
    {
        DatabaseSuite::SetUp();
        if (!Ready())
            return;
        // The Modbus slave provides the serial path the flotation panel is connected to in the
        // port test.
        ASSERT_TRUE(slave_.Ready());
        folder_ = MakeTempFolder("orvex-pages");
        // A fixed clock keeps times taken from it the same on every run.
        clock_.SetNow(EncodeDateTime(2025, 12, 16, 10, 30, 0, 0));
        main_ = std::make_unique<ServiceMain>(clock_, db_->Name(), folder_, events_);
        main_->Core.MutableSettings().HostName = TestDatabase::Host();
        main_->Core.MutableSettings().Login = TestDatabase::User();
        main_->Core.MutableSettings().Password = TestDatabase::Password();
        window_ = std::make_unique<TFormMain>(*main_);
        window_->FormCreate();
        // the link endpoint's name is per user: another service of this user may hold it
        notifier_.Clear();
    }

    void TearDown() override
    {
        // units that never ran need no stop (each stop waits its full time)
        if (main_) {
            // A unit that was never started is dropped from the core here, so the window's
            // teardown does not wait on it.
            for (int i = 0; i < UNIT_COUNT; ++i)
                if (const UnitController* unit = main_->Core.Unit(i); unit != nullptr && !unit->Running)
                    main_->Core.SetUnit(i, nullptr);
        }
        // The window is built on *main_ and is destroyed first, so that reference never outlives
        // the service.
        window_.reset();
        main_.reset();
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }

    void Connect()
    {
        // One tick of the connect timer opens the work connection; the assertion stops the test if
        // it fails.
        main_->Core.TimerMySQLConnectTimer();
        ASSERT_TRUE(main_->Core.WorkConnected());
    }
    void Drain()
    {
        // Stops also when the connection drops, since ticks without a connection would not empty
        // the queue.
        while (main_->Core.Work().CommandQueueCount() > 0 && main_->Core.WorkConnected())
            main_->Core.TimerMySQL_workTimer();
    }
    std::vector<std::string> Messages()
    {
        std::vector<std::string> texts;
        for (const auto& m : notifier_.Messages())
            texts.push_back(m.text);
        return texts;
    }

    ModbusSlave slave_;
    FakeClock clock_;
    TEventFIFO events_{kEventFIFOCapacity, clock_};
    RecordingNotifier notifier_;
    std::string folder_;
    std::unique_ptr<ServiceMain> main_;
    std::unique_ptr<TFormMain> window_;
};

TEST_F(Pages, ReceiveSettingsShownAcceptedAndDiscardedOnShow)
{
    PageReceiveControl* page = window_->Page1;
    main_->Core.MutableSettings().DatabaseSize = 120;
    // Showing the window fills the page from the settings; the password field stays empty and
    // masked.
    window_->show();
    EXPECT_EQ(page->EditMySQL_server_name->text().toStdString(), TestDatabase::Host());
    EXPECT_EQ(page->EditDatabaseSize->text(), "120");
    EXPECT_TRUE(page->EditMySQL_password->text().isEmpty());
    EXPECT_EQ(page->EditMySQL_password->echoMode(), QLineEdit::Password);

    // unaccepted edits are gone after hiding and showing again
    page->EditMySQL_server_name->setText("elsewhere");
    page->EditDatabaseSize->setText("999");
    page->CheckBoxAutoHide->setChecked(!main_->Core.Settings().AutoHide);
    // Hiding to the tray and restoring shows the page again, refilling every field from settings
    // and dropping the typed values.
    window_->ButHideClick();
    window_->TrayIcon1Restore();
    EXPECT_EQ(page->EditMySQL_server_name->text().toStdString(), TestDatabase::Host());
    EXPECT_EQ(page->EditDatabaseSize->text(), "120");
    EXPECT_EQ(page->CheckBoxAutoHide->isChecked(), main_->Core.Settings().AutoHide);

    // 30 days become 60; the password untouched stays
    main_->Core.MutableSettings().Password = "kept";
    page->EditDatabaseSize->setText("30");
    page->ButMySQL_set->click();
    EXPECT_EQ(main_->Core.Settings().DatabaseSize, 60);
    EXPECT_EQ(page->EditDatabaseSize->text(), "60");
    EXPECT_EQ(main_->Core.Settings().Password, "kept");

    // a typed password is taken
    QTest::keyClicks(page->EditMySQL_password, "new");
    page->ButMySQL_set->click();
    EXPECT_EQ(main_->Core.Settings().Password, "new");
}

TEST_F(Pages, PortAppliedThenStartShowsActiveOnTheNextTick)
{
    QAbstractItemModel* model = window_->Page2->DBGridEhHardConnect->model();
    ASSERT_EQ(model->rowCount(), 6);
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "ПУФ");
    EXPECT_EQ(model->data(model->index(5, 0)).toString(), "ПКН");
    // Column 0 holds the object name and cannot be edited. Columns 1 and 2 take the port and
    // speed, which reach the controller only after the apply button.
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    ASSERT_TRUE(model->setData(model->index(0, 1), QString::fromStdString(slave_.Path())));
    ASSERT_TRUE(model->setData(model->index(0, 2), 115200));
    EXPECT_NE(main_->Unit(UNIT_PUF)->PortName(), slave_.Path());
    window_->Page2->ButApplyHardConnect->click();
    EXPECT_EQ(main_->Unit(UNIT_PUF)->PortName(), slave_.Path());
    EXPECT_EQ(main_->Unit(UNIT_PUF)->PortSpeed(), 115200);

    QTableWidget* grid = window_->Page1->StringGridMainStatus;
    window_->TimerUpdateTimer();
    // Row 1 of the status grid is the flotation panel, still paused before its start button is
    // clicked.
    EXPECT_EQ(Cell(grid, 1, 1), "Пауза");
    window_->Page1->ButStart[UNIT_PUF]->click();
    // Polls for up to 30 seconds, processing events each time so that signals from the started
    // thread are delivered.
    ASSERT_TRUE(WaitFor(
        [&] {
            QApplication::processEvents();
            return main_->Unit(UNIT_PUF)->Running.load();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(5)))
        << "the flotation thread runs";
    window_->TimerUpdateTimer();
    EXPECT_EQ(Cell(grid, 1, 1), "Активен");
    EXPECT_EQ(Cell(grid, 2, 1), "Пауза");
    // A second click on the same button stops the panel, and the next tick shows "Пауза" again.
    window_->Page1->ButStart[UNIT_PUF]->click();
    window_->TimerUpdateTimer();
    EXPECT_EQ(Cell(grid, 1, 1), "Пауза");
}

TEST_F(Pages, StatePageShowsTheChosenUnitAndReloadsTheCalibrationPage)
{
    Connect();
    db_->Exec("update pu1_state set RecMoment='2009-03-07 14:05:09', TPST_1=1234567.891");
    PageEquipmentState* state = window_->Page5;
    window_->TimerUpdateTimer();
    // Before a unit is chosen, the state grid has two rows and the value cell is empty.
    EXPECT_EQ(state->StringGridHardState->rowCount(), 2);
    EXPECT_TRUE(Cell(state->StringGridHardState, 1, 1).isEmpty());

    // a signal loaded on the calibration page
    PageCalibration* calibration = window_->Page3;
    calibration->ComboBoxObjectName->setCurrentIndex(UNIT_PUO2);
    calibration->ComboBoxSignalName->setCurrentIndex(1);
    ASSERT_TRUE(calibration->Editor().LoadedFlag());
    window_->TimerUpdateTimer();
    EXPECT_TRUE(calibration->ButSave->isEnabled());

    // Choosing a unit on the state page unloads the calibration table and clears its signal
    // choice. The calibration page keeps PUO2 as its object, and the next tick disables its save
    // button.
    state->ComboBoxHardState->setCurrentIndex(UNIT_PUO1);
    EXPECT_FALSE(calibration->Editor().LoadedFlag());
    EXPECT_EQ(calibration->Editor().ObjectIndex(), UNIT_PUO2);
    EXPECT_EQ(calibration->ComboBoxSignalName->currentIndex(), -1);
    window_->TimerUpdateTimer();
    EXPECT_FALSE(calibration->ButSave->isEnabled());
    QTableWidget* grid = state->StringGridHardState;
    EXPECT_EQ(Cell(grid, 0, 0), "Параметр");
    EXPECT_EQ(Cell(grid, 1, 0), "Дата, время");
    EXPECT_EQ(Cell(grid, 1, 1), "03.07.2009 14:05:09");
    EXPECT_EQ(Cell(grid, 2, 0), "TPST_1");
    // 1234567.891 is shown with spaces between thousands and two decimals.
    EXPECT_EQ(Cell(grid, 2, 1), "1 234 567.89");
    const int fields = static_cast<int>(db_->Rows("show fields from pu1_state").size());
    // The grid has two more rows than pu1_state has fields.
    EXPECT_EQ(grid->rowCount(), fields + 2);
}

TEST_F(Pages, CalibrationEnteredOnThePageReachesKalibr)
{
    Connect(); // loads the flotation signal set
    TPUF_control* puf = main_->Flotation();
    ASSERT_TRUE(puf->Loaded());
    PageCalibration* page = window_->Page3;
    page->ComboBoxObjectName->setCurrentIndex(UNIT_PUF);
    EXPECT_TRUE(page->ButResetFlyAverage->isEnabled());
    EXPECT_EQ(page->EditAverageLen->text().toInt(), puf->AverageLen());
    const int signal = page->ComboBoxSignalName->findText("RVF1");
    ASSERT_GE(signal, 0);
    page->ComboBoxSignalName->setCurrentIndex(signal);
    window_->TimerUpdateTimer();
    ASSERT_TRUE(page->ButAddRecord->isEnabled());

    while (!page->Editor().Rows().empty()) {
        // Delete acts on the current row, so row 0 is selected again before each click.
        page->DBGridEhKalibr->setCurrentIndex(page->DBGridEhKalibr->model()->index(0, 0));
        page->ButDelRecord->click();
    }
    QAbstractItemModel* model = page->DBGridEhKalibr->model();
    for (const auto& [a, f] : {std::pair{"900", "45"}, {"100", "5"}}) {
        page->ButAddRecord->click();
        const int row = model->rowCount() - 1;
        // The hardware value goes into column 1 before AVal in column 0; setting AVal re-sorts, so
        // 100 ends up in row 0.
        ASSERT_TRUE(model->setData(model->index(row, 1), f));
        ASSERT_TRUE(model->setData(model->index(row, 0), a));
    }
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "100");
    // letters are refused and the cell keeps its value
    EXPECT_FALSE(model->setData(model->index(0, 0), "abc"));
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "100");
    page->ButSave->click();
    // The flotation calibration goes to kalibr through the queued statements, so the queue must be
    // drained before reading it back.
    Drain();
    EXPECT_EQ(db_->Rows("select AVal, FVal from kalibr where SignalName='RVF1' order by AVal"),
              (std::vector<std::string>{"100|5", "900|45"}));

    page->EditAverageLen->setText("0");
    page->ButResetFlyAverage->click();
    EXPECT_EQ(Messages().back(), "Длина скользящего среднего указана неверно.");
}

TEST_F(Pages, SignalTableEditedInTheGridIsStoredAtOnce)
{
    Connect();
    QAbstractItemModel* model = window_->Page4->Model();
    ASSERT_GT(model->rowCount(), 0);
    EXPECT_EQ(model->headerData(SignalTableEditor::InverseBytes, Qt::Horizontal).toString(), "Обратный порядок\nбайт");
    const std::string name = model->data(model->index(0, 0)).toString().toStdString();
    // Each accepted cell is written at once. Block 2 and property 5 give address 517 in both the
    // database and the grid.
    ASSERT_TRUE(model->setData(model->index(0, SignalTableEditor::BlockNum), 2));
    ASSERT_TRUE(model->setData(model->index(0, SignalTableEditor::PropNum), 5));
    EXPECT_EQ(db_->Rows("select Addr from `signal` where SignalName='" + name + "'"), std::vector<std::string>{"517"});
    EXPECT_EQ(model->data(model->index(0, SignalTableEditor::Addr)).toInt(), 517);
    ASSERT_TRUE(model->setData(model->index(0, SignalTableEditor::Kind), 1));
    EXPECT_EQ(model->data(model->index(0, SignalTableEditor::Kind)).toString(), "FLOAT");
    // The inverse flag is a check box and is set through the check-state role, not as text.
    ASSERT_TRUE(model->setData(model->index(0, SignalTableEditor::InverseWords), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(db_->Rows("select Kind, InverseWords from `signal` where SignalName='" + name + "'"),
              std::vector<std::string>{"1|1"});

    // A non-Latin name is refused with one message, and the cell keeps the stored name.
    EXPECT_FALSE(model->setData(model->index(0, 0), "имя"));
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_EQ(model->data(model->index(0, 0)).toString().toStdString(), name);
}

TEST_F(Pages, DoserButtonsFollowTheConnectionAndReadNeedsARunningPanel)
{
    PageDosers* page = window_->Page6;
    window_->TimerUpdateTimer();
    // The read button follows the work connection: disabled before Connect, enabled after the next
    // tick.
    EXPECT_FALSE(page->But_KD_Read->isEnabled());
    Connect();
    window_->TimerUpdateTimer();
    ASSERT_TRUE(page->But_KD_Read->isEnabled());
    EXPECT_EQ(Cell(page->StringGrid_KD, 0, 1), "Секция №1");
    EXPECT_EQ(Cell(page->StringGrid_KD, 2, 0), "Дозатор вспенивателя");
    // Reading needs a running flotation panel. With it stopped, the single message is shown and
    // ReadKD stays false.
    page->But_KD_Read->click();
    EXPECT_EQ(Messages(), std::vector<std::string>{"Контроль ПУФ остановлен."});
    EXPECT_FALSE(main_->Flotation()->ReadKD);
}

TEST_F(Pages, EveryPageShownWithItsCaption)
{
    QTabWidget* tabs = window_->PageControl;
    const char* captions[] = {
        "&1 Контроль приема",        "&2 Подключение аппаратуры", "&3 Калибровки",   "&4 Планировка сигналов ПУФ",
        "&5 Состояние оборудования", "&6 Настройка дозаторов",    "&7 Timer control"};
    ASSERT_EQ(tabs->count(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(tabs->tabText(i), QString::fromUtf8(captions[i]));
    // The seventh tab exists but is hidden. Only the first six are pictured below.
    EXPECT_FALSE(tabs->isTabVisible(6));

    // Screenshots are taken only when wanted. The calibration and state pages are given a unit and
    // a signal first, so their pictures show data.
    if (!PicturesWanted())
        return;
    Connect();
    db_->Exec("update pu1_state set RecMoment='2009-03-07 14:05:09', TPST_1=1234567.891");
    window_->Page5->ComboBoxHardState->setCurrentIndex(UNIT_PUO1);
    window_->Page3->ComboBoxObjectName->setCurrentIndex(UNIT_PUO1);
    window_->Page3->ComboBoxSignalName->setCurrentIndex(0);
    window_->show();
    window_->TimerUpdateTimer();
    for (int i = 0; i < 6; ++i) {
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        EXPECT_TRUE(SaveWindowPicture(*window_, QString("page%1").arg(i + 1)));
    }
    // the signal grid scrolled to its last columns, the names staying in view
    tabs->setCurrentIndex(3);
    QScrollBar* bar = window_->Page4->DBGridEhSigEdit->horizontalScrollBar();
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    EXPECT_TRUE(SaveWindowPicture(*window_, "page4-right"));
}

} // namespace

int main(int argc, char** argv)
{
    // The application object is created before gtest parses its arguments, so every test can build
    // widgets.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return orvex::test::RunAllTests();
}
