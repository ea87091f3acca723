/*
 * Builds the receive service's main window and wires it to ServiceMain: the timers that forward
 * ticks to the core, the tab pages, the button bar, the tray icon, and the link and monitor
 * endpoints. The constructor makes everything and starts most timers. FormCreate must follow once
 * to start the connect timer, make the controllers, fill the tables and bind the endpoints;
 * TimerUpdateTimer then retries any endpoint that could not bind. Every tick, click and socket
 * event runs through Guarded, so an escaping exception reaches the core's AppException. Closing
 * has two stages: ButCloseClick marks the core closing so closeEvent accepts, and any other close
 * only minimises.
 */
#include "Main.h"

#include "ConfigBackups.h"
#include "FrameMonitorWindow.h"
#include "LinkEndpoint.h"
#include "MonitorEndpoint.h"
#include "PageCalibration.h"
#include "PageDosers.h"
#include "PageEquipmentState.h"
#include "PageHardConnect.h"
#include "PageRefresh.h"
#include "PageReceiveControl.h"
#include "PageSignalPlan.h"
#include "PageTimerControl.h"
#include "ProgramPaths.h"
#include "ServiceApplication.h"
#include "ServiceMain.h"
#include "ShutdownWatch.h"
#include "TrayImages.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <exception>
#include <unistd.h>

namespace orvex {

namespace {

// Height of the bottom strip that holds the buttons; the tab widget gets the rest of the client
// height.
constexpr int kBarHeight = 41;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 27;
constexpr int kButtonGap = 8;
constexpr int kShutdownGraceMs = 500;
constexpr int kStatusFileIntervalMs = 1000;
constexpr int kTrayImageCount = 3;

QIcon TrayImage(int index)
{
    // Built once on the first call; an index outside 0..2 falls back to image 0.
    static const QIcon images[kTrayImageCount] = {ServiceTrayImage(0), ServiceTrayImage(1), ServiceTrayImage(2)};
    return images[index >= 0 && index < kTrayImageCount ? index : 0];
}

} // namespace

TFormMain::TFormMain(ServiceMain& main, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      UnitFactory(ServiceMain::MakeUnit),
      ExitProcess([](int exitCode) { ::_exit(exitCode); }),
      TrayAvailable([] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      main_(main)
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QStringLiteral("Служба приема ORVEX ( 1.42 )"));
    setFixedSize(kClientWidth, kClientHeight);
    // Timers come before pages: createPages hands four timer pointers to the timer page, which
    // would get null pointers if the order were swapped.
    createTimers();
    createPages();
    createButtonBar();
    createTray();
    // Centres the fixed-size window in the primary screen's available area; with no screen it
    // stays where Qt puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TFormMain::~TFormMain()
{
    // Drops the page change handler FormCreate installed, whose lambda captures this window.
    SetPageChangeHandler(nullptr);
    if (monitor_)
        monitor_->Stop();
    // Poll threads may still push selects: the wake must not post to a window that is gone.
    main_.Core.Work().SetSelectWake(nullptr);
    // The notifier watches the endpoint's socket: it goes first.
    delete linkNotifier_;
}

QTimer* TFormMain::addTimer(int intervalMs, std::function<void()> handler)
{
    // Owned by the window and not started here; createTimers and FormCreate start them.
    auto* timer = new QTimer(this);
    timer->setInterval(intervalMs);
    // Each tick runs inside Guarded, so an exception from the core is reported instead of leaving
    // the slot.
    connect(timer, &QTimer::timeout, this, [this, handler = std::move(handler)] { Guarded(handler); });
    return timer;
}

void TFormMain::createTimers()
{
    ServiceCore& core = main_.Core;
    // Intervals are in milliseconds: the connect timer every 10 s, the log every 250 ms, work and
    // select every 100 ms.
    TimerMySQLConnect = addTimer(10000, [&core] { core.TimerMySQLConnectTimer(); });
    TimerGetLog = addTimer(250, [&core] { core.TimerGetLogTimer(); });
    TimerMySQL_work = addTimer(100, [&core] { core.TimerMySQL_workTimer(); });
    TimerMySQL_select = addTimer(100, [&core] { core.TimerMySQL_selectTimer(); });
    // A queued select is answered as soon as it arrives, not at the next tick: the flotation
    // cycle waits for it. The hidden timer page's switch stops both.
    core.Work().SetSelectWake([this] {
        // Queued, so a wake called from a poll thread runs the select on the main thread, as the
        // timer's own tick does.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checking isActive means that stopping the select timer also stops the wakes.
                if (TimerMySQL_select->isActive())
                    Guarded([this] { main_.Core.TimerMySQL_selectTimer(); });
            },
            Qt::QueuedConnection);
    });
    TimerHourUpdate = addTimer(1000, [this] { main_.Core.TimerHourUpdateTimer(); });
    TimerUpdate = addTimer(250, [this] { TimerUpdateTimer(); });
    TimerBackWork = addTimer(750, [this] { TimerBackWorkTimer(); });
    TimerStatusFile = addTimer(kStatusFileIntervalMs, [this] {
        main_.WriteStatusFile();
        main_.WriteFrameDumps();
    });
    // The connect timer starts in FormCreate; the others tick from the start.
    for (QTimer* timer : {TimerGetLog, TimerMySQL_work, TimerMySQL_select, TimerHourUpdate, TimerUpdate, TimerBackWork,
                          TimerStatusFile})
        timer->start();
}

void TFormMain::createPages()
{
    PageControl = new QTabWidget(this);
    // The tab widget takes 632 by 452 pixels, the client area above the button bar.
    PageControl->setGeometry(0, 0, kClientWidth, kClientHeight - kBarHeight);
    // Pages are created without a parent; addTab reparents them to the tab widget.
    Page1 = new PageReceiveControl(main_);
    Page2 = new PageHardConnect(main_);
    Page3 = new PageCalibration(main_);
    Page4 = new PageSignalPlan(main_);
    Page5 = new PageEquipmentState(main_);
    Page6 = new PageDosers(main_);
    Page7 = new PageTimerControl(TimerMySQL_work, TimerMySQL_select, TimerHourUpdate, TimerUpdate);
    PageControl->addTab(Page1, QStringLiteral("&1 Контроль приема"));
    PageControl->addTab(Page2, QStringLiteral("&2 Подключение аппаратуры"));
    PageControl->addTab(Page3, QStringLiteral("&3 Калибровки"));
    PageControl->addTab(Page4, QStringLiteral("&4 Планировка сигналов ПУФ"));
    PageControl->addTab(Page5, QStringLiteral("&5 Состояние оборудования"));
    PageControl->addTab(Page6, QStringLiteral("&6 Настройка дозаторов"));
    PageControl->addTab(Page7, QStringLiteral("&7 Timer control"));
    // The tab stays in the widget, so its timer switches exist, but it is not shown.
    PageControl->setTabVisible(PageControl->indexOf(Page7), false);
    // the state page's choice reloads the calibration page for the unit chosen there
    connect(Page5, &PageEquipmentState::ComboBoxHardStateChange, Page3,
            [this] { Guarded([this] { Page3->ComboBoxObjectNameChange(); }); });
}

void TFormMain::createButtonBar()
{
    // With the constants, top = 493 - 41 + (41 - 27) / 2 = 459, which centres the 27-pixel buttons
    // in the 41-pixel bar.
    const int top = kClientHeight - kBarHeight + (kBarHeight - kButtonHeight) / 2;
    ButHide = new QPushButton(QStringLiteral("Скрыть"), this);
    // Right-aligned: "Скрыть" starts at x = 632 - 8 - 100 = 524 and "Закрыть" at 632 - 2 * 108 =
    // 416, leaving an 8-pixel gap; the monitor button is 150 wide at the left edge.
    ButHide->setGeometry(kClientWidth - kButtonGap - kButtonWidth, top, kButtonWidth, kButtonHeight);
    // Default button, so Enter hides the window.
    ButHide->setDefault(true);
    ButClose = new QPushButton(QStringLiteral("Закрыть"), this);
    ButClose->setGeometry(kClientWidth - 2 * (kButtonGap + kButtonWidth), top, kButtonWidth, kButtonHeight);
    ButMonitor = new QPushButton(QStringLiteral("Монитор обмена"), this);
    ButMonitor->setGeometry(kButtonGap, top, kButtonWidth + kButtonWidth / 2, kButtonHeight);
    connect(ButMonitor, &QPushButton::clicked, this, [this] { Guarded([this] { ShowFrameMonitor(); }); });
    connect(ButHide, &QPushButton::clicked, this, [this] { Guarded([this] { ButHideClick(); }); });
    connect(ButClose, &QPushButton::clicked, this, [this] { Guarded([this] { ButCloseClick(); }); });
}

void TFormMain::createTray()
{
    TrayIcon1 = new QSystemTrayIcon(TrayImage(0), this);
    TrayIcon1->setToolTip(QStringLiteral("Служба приема ORVEX"));
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a double-click restores the window; a right click opens the context menu set below.
        if (reason == QSystemTrayIcon::DoubleClick)
            Guarded([this] { TrayIcon1Restore(); });
    });
    // The data viewer, beside the service's program file, outlives the service.
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("Монитор обмена"), this, [this] { Guarded([this] { ShowFrameMonitor(); }); });
    menu->addAction(QStringLiteral("Просмотр данных"), this, [this] {
        const QString viewer = QString::fromStdString(ProgramFolder() + "ORVEXVIEW");
        // startDetached returns false when the program cannot be started; the operator then gets a
        // warning box naming the path tried.
        if (!QProcess::startDetached(viewer, {}))
            QMessageBox::warning(this, QStringLiteral("Просмотр данных"),
                                 QStringLiteral("Не удалось запустить ") + viewer);
    });
    TrayIcon1->setContextMenu(menu);
    // The icon is made even without a tray, so the update tick can show it once a tray appears.
    if (TrayAvailable())
        TrayIcon1->show();
}

template <typename F> void TFormMain::Guarded(F&& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        // what() is copied into a local string whose address stays valid for the AppException
        // call; failures that are not std::exception pass nullptr.
        const std::string message = error.what();
        AppException(&message);
    } catch (...) {
        AppException(nullptr);
    }
}

void TFormMain::AppException(const std::string* message)
{
    // Reporting goes through the core, so the window, the pages and the application hook share one
    // rule.
    main_.Core.AppException(message);
}

void TFormMain::FormCreate()
{
    try {
        // Owned by the window; the operating system's shutdown or log-off arrives as
        // shutdownRequested.
        auto* watch = new ShutdownWatch(this);
        connect(watch, &ShutdownWatch::shutdownRequested, this, &TFormMain::SystemShutdown);
        // Only a ServiceApplication has the OnException hook; under another application class this
        // step is skipped.
        if (auto* app = dynamic_cast<ServiceApplication*>(QCoreApplication::instance()))
            app->OnException = [this](const std::string* message) { AppException(message); };
        main_.PutStartEvent();
        // The connect timer starts only here, after the start event is put, unlike the timers
        // started in createTimers.
        TimerMySQLConnect->start();
        main_.LogServiceStart();
        // Uses the member UnitFactory, so a replaced factory supplies the controllers.
        main_.CreateControllers(UnitFactory);
        // From now on, a page change writes a service backup from the core.
        SetPageChangeHandler([this] { WriteServiceBackup(main_.Core); });
        // The tables are filled only after the controllers have been made.
        Page1->FillStatusGrid();
        Page2->FillHardConnect();
        CreateLinkWindow();
    } catch (const std::exception& error) {
        const std::string message = error.what();
        AppException(&message);
    } catch (...) {
        AppException(nullptr);
    }
}

void TFormMain::CreateLinkWindow()
{
    // Link queries are answered by ServiceMain::LinkQuery with the code the peer sent.
    auto query = [this](int32_t code) { return main_.LinkQuery(code); };
    // An empty LinkEndpointName uses the endpoint's default constructor; otherwise the given name
    // is used.
    link_ = LinkEndpointName.empty() ? std::make_unique<LinkEndpoint>(query, main_.Core.Events())
                                     : std::make_unique<LinkEndpoint>(query, LinkEndpointName, main_.Core.Events());
    // The monitor name follows the link name: one built from getuid when the link name is empty,
    // otherwise the link name with ":MONITOR" appended, so "X" gives "X:MONITOR".
    monitor_ = std::make_unique<MonitorEndpoint>(
        [this](const std::string& line) -> const FrameRing* { return main_.Frames.Find(line); },
        LinkEndpointName.empty() ? MonitorEndpointName(::getuid()) : LinkEndpointName + ":MONITOR");
    // Tries the first bind at once; TimerUpdateTimer retries failures.
    RetryLinkWindow();
}

FrameMonitorWindow* TFormMain::FrameMonitor()
{
    // Created on the first call and parented to this window; later calls return the same window.
    if (!frameMonitor_)
        frameMonitor_ = new FrameMonitorWindow(main_.Frames, this);
    return frameMonitor_;
}

void TFormMain::ShowFrameMonitor()
{
    FrameMonitorWindow* window = FrameMonitor();
    // Calling show, raise and activate also brings an already open monitor to the front.
    window->show();
    window->raise();
    window->activateWindow();
}

void TFormMain::RetryLinkWindow()
{
    // The monitor socket comes up with the link window's rules: a taken name is reported once
    // and tried again on every tick.
    if (monitor_ && !monitor_->Start() && !monitorFailureReported_) {
        // Latched, so a name that stays taken goes into the journal once and not on every 250 ms
        // tick.
        monitorFailureReported_ = true;
        PutEventTo(main_.Core.Events(), ("Монитор обмена недоступен: " + monitor_->LastError()).c_str(), EK_SYSTEM);
    }
    // A failure is reported by the endpoint; the service runs on and tries again on the next tick.
    if (!link_ || linkNotifier_ || !link_->CreateLinkWindow())
        return;
    // A non-null linkNotifier_ marks the endpoint as bound, so after the first success the check
    // above returns at once.
    linkNotifier_ = new QSocketNotifier(link_->ListenFd(), QSocketNotifier::Read, this);
    // Fires when the listening socket is readable and runs ServePending on the main thread.
    connect(linkNotifier_, &QSocketNotifier::activated, this, [this] { Guarded([this] { link_->ServePending(); }); });
}

// ---------------------------------------------------------------- refresh and sequence

void TFormMain::TimerUpdateTimer()
{
    // Re-entry guard: a tick that arrives while an update is still running is dropped.
    if (updateBusy_)
        return;
    RetryLinkWindow();
    updateBusy_ = true;
    // Callbacks through which ServiceMain::UpdateStatus shows state. Each tray callback returns
    // false when no tray is there, so the caller learns that the tray is missing.
    ServiceMain::StatusView view;
    // A tray that appears after the service gave one up (a desktop started late) is used again.
    if (main_.TrayFailed && TrayAvailable())
        main_.TrayFailed = false;
    view.SetTrayImage = [this](int image) {
        if (!TrayAvailable())
            return false;
        TrayIcon1->setIcon(TrayImage(image));
        if (!TrayIcon1->isVisible())
            TrayIcon1->show();
        return true;
    };
    view.ShowRows = [this](const ServiceStatus& status) { Page1->ShowStatusRows(status); };
    view.SetTrayHint = [this](const std::string& hint) {
        if (!TrayAvailable())
            return false;
        TrayIcon1->setToolTip(QString::fromStdString(hint));
        return true;
    };
    try {
        // The core decides which buttons are usable and hands the two answers to the doser page
        // and the calibration page.
        UpdatePageButtons(main_.Core, Page3->Editor(), [this](bool doserEnabled, bool calibrationEnabled) {
            Page6->SetButtonsEnabled(doserEnabled);
            Page3->SetButtonsEnabled(calibrationEnabled);
        });
        main_.UpdateStatus(view);
        Page5->UpdateEquipmentState();
    } catch (...) {
        // Cleared before rethrowing, so one failure does not block every later tick; the Guarded
        // wrapper from addTimer then reports it.
        updateBusy_ = false;
        throw;
    }
    updateBusy_ = false;
}

void TFormMain::TimerBackWorkTimer()
{
    // ServiceMain decides when to hide and is handed HideToTray to do it.
    main_.TimerBackWorkTimer([this] { HideToTray(); });
}

// ---------------------------------------------------------------- hide, restore, close

void TFormMain::ButHideClick()
{
    HideToTray();
}

// Hidden, the window comes back only through the tray icon: without a tray it stays
// minimised on the task bar.
void TFormMain::HideToTray()
{
    // Minimising first means that, without a tray, the window stays on the task bar instead of
    // vanishing with no way back.
    showMinimized();
    if (!TrayAvailable())
        return;
    if (!TrayIcon1->isVisible())
        TrayIcon1->show();
    // Hidden only when there is a tray icon to restore it from.
    hide();
}

void TFormMain::TrayIcon1Restore()
{
    show();
    // HideToTray leaves the window minimised; that bit is cleared before showNormal.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    showNormal();
    activateWindow();
}

void TFormMain::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A minimised window leaves the task bar for the tray, as long as there is a tray to
    // restore it from.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !main_.TrayFailed && TrayAvailable())
        QTimer::singleShot(0, this, &QWidget::hide);
}

void TFormMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Every show lets the receive page run FormShow; an exception there is reported and not passed
    // to Qt.
    Guarded([this] { Page1->FormShow(); });
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    // The close goes through only after ButCloseClick has marked the core closing.
    if (main_.Core.IsClosing()) {
        event->accept();
        return;
    }
    event->ignore();
    // Any other close request, such as the title bar's close button, only minimises; changeEvent
    // may then move the window to the tray.
    showMinimized();
}

void TFormMain::ButCloseClick()
{
    // Must come before close(), which goes through closeEvent and would otherwise be turned into a
    // minimise.
    main_.Core.SetClosing(true);
    TimerMySQLConnect->stop();
    // OrderedShutdown is given a blocking millisecond sleep to wait with; the main thread blocks
    // while it runs.
    main_.OrderedShutdown([](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); });
    close();
    // exit(), not quit(): quit() first asks every window to close, and a visible alarm window
    // refuses (it only hides), which would keep the service running.
    QCoreApplication::exit(0);
}

void TFormMain::SystemShutdown()
{
    main_.ForcedShutdown([](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); });
    // exit only asks the event loop to stop. This slot still runs on, sleeps 500 ms, and then ends
    // the process through ExitProcess, which by default calls _exit and does not return.
    QCoreApplication::exit(0);
    QThread::msleep(kShutdownGraceMs);
    ExitProcess(0);
}

} // namespace orvex
