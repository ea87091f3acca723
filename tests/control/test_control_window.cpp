// The control program's window, offscreen, on the watchdog core with fake parts.

#include "ControlApplication.h"
#include "Ctrl_main.h"
#include "ShutdownWatch.h"
#include "FakeClock.h"
#include "ServiceWatchdog.h"
#include "WatchdogFakes.h"

#include "TestMain.h"
#include "WaitFor.h"
#include "WindowPicture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdlib>

namespace orvex {
namespace {

using test::FakeClock;
using test::FakeLink;
using test::FakeProcesses;
using test::RecordingGuardLog;

// Fixture: fresh fakes for each test, a ServiceWatchdog built on them and a TFormControl wrapped
// around that watchdog. Members are constructed in declaration order, so the fakes must stay above
// the watchdog, and the watchdog and clock above the form.
class ControlWindowTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeProcesses processes;
    FakeLink link;
    RecordingGuardLog log;
    ServiceWatchdog watchdog{"/opt/orvex/ORVEX_Service", clock, processes, link, log};
    TFormControl form{watchdog, clock, ""};

    // Reads the text shown in one grid cell; the tests call it only after a check has filled the
    // grid.
    QString Cell(int row, int column) const { return form.string_grid_counters->item(row, column)->text(); }
    // Foreground (WindowText) colour of the state label's palette, which the tests compare against
    // green, yellow and red.
    QColor StateColour() const { return form.Label_service_state->palette().color(QPalette::WindowText); }
};

// Static layout right after construction, before any check has run: caption, fixed frame, font,
// widget places, grid shape, timer settings, and the undetermined state in yellow on black.
TEST_F(ControlWindowTest, WindowLayout)
{
    EXPECT_EQ(form.windowTitle(), "ORVEXCTRL");
    EXPECT_EQ(form.size(), QSize(531, 357));
    // Equal minimum and maximum sizes leave the frame no room to be resized.
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "fixed frame";
    EXPECT_TRUE(form.font().bold());
    EXPECT_EQ(form.font().pixelSize(), 15);
    EXPECT_EQ(form.palette().color(QPalette::WindowText), QColor(0, 0, 128));
    EXPECT_FALSE(form.isVisible()) << "hidden at start";

    // A widget-to-geometry table, so a mismatch is reported under the widget's object name.
    const struct {
        QWidget* widget;
        QRect geometry;
    } places[] = {
        {form.Label_service_state, QRect(248, 16, 257, 33)},
        {form.string_grid_counters, QRect(15, 80, 408, 207)},
        {form.ButClose, QRect(14, 320, 75, 25)},
        {form.ButHide, QRect(318, 320, 75, 25)},
    };
    for (const auto& place : places)
        EXPECT_EQ(place.widget->geometry(), place.geometry) << place.widget->objectName().toStdString();
    EXPECT_EQ(form.Label1->pos(), QPoint(16, 24));
    EXPECT_EQ(form.Label1->text(), "Состояние службы приема:");
    EXPECT_EQ(form.Label2->pos(), QPoint(16, 59));
    EXPECT_EQ(form.Label2->text(), "Счетчики активности:");
    EXPECT_EQ(form.ButClose->text(), "Закрыть");
    EXPECT_EQ(form.ButHide->text(), "Скрыть");
    EXPECT_TRUE(form.ButHide->isDefault());

    auto* grid = form.string_grid_counters;
    EXPECT_EQ(grid->rowCount(), 8);
    EXPECT_EQ(grid->columnCount(), 2);
    EXPECT_EQ(grid->rowHeight(3), 24);
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // Only the service check timer has to be running from the start; for TimerUpdate only the
    // interval is checked.
    EXPECT_EQ(form.TimerServiceCheck->interval(), 5000);
    EXPECT_EQ(form.TimerUpdate->interval(), 1000);
    EXPECT_TRUE(form.TimerServiceCheck->isActive());
    EXPECT_EQ(form.Label_service_state->text(), "Неопределенное");
    EXPECT_EQ(StateColour(), QColor(255, 255, 0));
    EXPECT_EQ(form.Label_service_state->palette().color(QPalette::Window), QColor(Qt::black));
}

// Calls the check handler directly instead of waiting for the timer. The link answers 17 for the
// unit counters, has no answer for 140 and answers 250 for 170. The codes 110 to 170 fill rows 1
// to 7 in order, so 140 lands in row 4 and 170 in row 7.
TEST_F(ControlWindowTest, CheckFillsGridAndColoursTheState)
{
    link.SetUnits(17);
    link.values.erase(140);
    link.values[170] = 250;
    form.TimerServiceCheckTimer();
    EXPECT_EQ(form.string_grid_counters->columnWidth(0), 300);
    EXPECT_EQ(form.string_grid_counters->columnWidth(1), 100);
    EXPECT_EQ(Cell(0, 0), "Счетчик");
    EXPECT_EQ(Cell(0, 1), "Значение");
    EXPECT_EQ(Cell(1, 0), "Циклов контроля ПУФ");
    EXPECT_EQ(Cell(1, 1), "17");
    EXPECT_EQ(Cell(4, 1), "Нет связи");
    EXPECT_EQ(Cell(7, 0), "Обработанно команд SQL");
    EXPECT_EQ(Cell(7, 1), "250");
    EXPECT_EQ(form.Label_service_state->text(), "Выполняется нормально");
    EXPECT_EQ(StateColour(), QColor(0, 128, 0));
    // The window picture must be saved, or the test fails.
    EXPECT_TRUE(test::SaveWindowPicture(form, "control-window"));

    // Counters stay at 17. After 20 s the state is yellow; 11 s more makes 31 s without change,
    // past the 30 whole seconds allowed, so the state turns red.
    clock.AdvanceMs(20'000);
    form.TimerServiceCheckTimer();
    EXPECT_EQ(form.Label_service_state->text(), "Нет контроля аппаратуры");
    EXPECT_EQ(StateColour(), QColor(255, 255, 0));
    clock.AdvanceMs(11'000);
    form.TimerServiceCheckTimer();
    EXPECT_EQ(form.Label_service_state->text(), "Принудительный перезапуск.");
    EXPECT_EQ(StateColour(), QColor(255, 0, 0));
}

// A close event sent to the frame is refused and only minimises the window, leaving ClosingFlag
// clear. ButHide hides the window; only ButClose sets ClosingFlag and closes it.
TEST_F(ControlWindowTest, CloseBoxOnlyMinimisesAndCloseButtonEnds)
{
    form.show();
    QCloseEvent frameClose;
    QApplication::sendEvent(&form, &frameClose);
    EXPECT_FALSE(frameClose.isAccepted());
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isMinimized());
    EXPECT_FALSE(form.ClosingFlag);

    form.ButHide->click();
    EXPECT_FALSE(form.isVisible());

    form.show();
    form.ButClose->click();
    EXPECT_TRUE(form.ClosingFlag);
    EXPECT_FALSE(form.isVisible()) << "closed for good";
}

// The offscreen platform has no tray, so the activation signals are emitted by hand; only a double
// click shows the window again, and not minimised.
TEST_F(ControlWindowTest, TrayDoubleClickShowsTheWindow)
{
    form.ButHide->click();
    ASSERT_FALSE(form.isVisible());
    emit form.TrayIcon1->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(form.isVisible()) << "a single click does nothing";
    emit form.TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
}

// Needs a platform without a tray. One animation tick then stops TimerUpdate and writes exactly
// these two log lines, in this order.
TEST_F(ControlWindowTest, NoTraySwitchesTheAnimationOff)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "offscreen has no tray";
    form.TimerUpdateTimer();
    EXPECT_FALSE(form.TimerUpdate->isActive());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Ошибка в TimerUpdateTimer", "Анимация в панели задач отключена."}));
}

// TrayImage is static; images 0 and 1 both render at 32×32 and must differ.
TEST(ControlTrayImage, TwoDifferentImagesOf32Pixels)
{
    const QImage even = TFormControl::TrayImage(0).pixmap(32, 32).toImage();
    const QImage odd = TFormControl::TrayImage(1).pixmap(32, 32).toImage();
    EXPECT_EQ(even.size(), QSize(32, 32));
    EXPECT_EQ(odd.size(), QSize(32, 32));
    EXPECT_NE(even, odd);
}

// For each signal: a fresh ShutdownWatch, the signal raised in this process, then events processed
// in 10 ms slices for up to 20 s. The request reaches shutdownRequested only through the event
// loop, and it must come exactly once per signal.
TEST(ShutdownWatchTest, ShutdownSignalsReachTheMainThread)
{
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        ShutdownWatch watch;
        int requests = 0;
        QObject::connect(&watch, &ShutdownWatch::shutdownRequested, [&requests] { ++requests; });
        ASSERT_EQ(::raise(signal), 0);
        test::WaitFor(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                return requests > 0;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(0));
        EXPECT_EQ(requests, 1) << "signal " << signal;
    }
}

// Throws from event() for any event, so an exception escapes Qt's event delivery.
class ThrowingObject : public QObject {
public:
    bool event(QEvent*) override { throw std::runtime_error("grid cell vanished"); }
};

// Uses the ControlApplication that main creates. OnUnexpectedError is routed to a local watchdog's
// log; sendEvent reports false, and the escaped exception becomes one prefixed log line.
TEST(ControlApplicationTest, EscapingFailureIsLoggedAndTheProgramGoesOn)
{
    auto* app = static_cast<ControlApplication*>(QCoreApplication::instance());
    FakeClock clock;
    FakeProcesses processes;
    FakeLink link;
    RecordingGuardLog log;
    ServiceWatchdog watchdog("/opt/orvex/ORVEX_Service", clock, processes, link, log);
    app->OnUnexpectedError = [&watchdog](const std::string& message) { watchdog.LogUnexpectedError(message); };
    ThrowingObject object;
    QEvent event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&object, &event));
    // Cleared before the locals are destroyed, because the handler holds a reference to the local
    // watchdog.
    app->OnUnexpectedError = nullptr;
    EXPECT_EQ(log.lines, std::vector<std::string>{"!!!  Ошибка: grid cell vanished"});
}

} // namespace
} // namespace orvex

// The ControlApplication is created before gtest starts, so every test runs under it, including
// the one that casts QCoreApplication::instance().
int main(int argc, char** argv)
{
    orvex::ControlApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return orvex::test::RunAllTests();
}
