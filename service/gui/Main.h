#pragma once
// The receive service's main window TFormMain: the page frame, the "Закрыть" / "Скрыть" bar,
// the seven timers that drive the service core, the tray icon and the link endpoint. All
// behaviour lives in ServiceMain; this window forwards timer ticks and the operator's actions
// and shows state. Main thread only.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QPushButton;
class QSocketNotifier;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;

namespace orvex {

class FrameMonitorWindow;
class LinkEndpoint;
class MonitorEndpoint;
class ServiceCore;
struct UnitSlot;
class ServiceMain;
class PageReceiveControl;
class PageHardConnect;
class PageCalibration;
class PageSignalPlan;
class PageEquipmentState;
class PageDosers;
class PageTimerControl;

class TFormMain : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 632;
    static constexpr int kClientHeight = 493;

    explicit TFormMain(ServiceMain& main, QWidget* parent = nullptr);
    ~TFormMain() override;

    // Once after construction: start event, connect timer, journal row, controllers, tables,
    // link endpoint. A failure goes to AppException and skips the remaining steps.
    void FormCreate();

    ServiceMain& Main() { return main_; }

    // How FormCreate makes the controllers (tests hand in their own).
    std::function<UnitSlot(int, const std::string&, ServiceCore&)> UnitFactory;
    // The link endpoint's abstract name; empty: the user's own (tests use private names).
    std::string LinkEndpointName;
    // Ends the process after the forced shutdown (tests replace it).
    std::function<void(int exitCode)> ExitProcess;
    // Whether the desktop has a system tray now (tests replace it).
    std::function<bool()> TrayAvailable;

    // Pages in order; page 7 is never shown.
    QTabWidget* PageControl = nullptr;
    PageReceiveControl* Page1 = nullptr;
    PageHardConnect* Page2 = nullptr;
    PageCalibration* Page3 = nullptr;
    PageSignalPlan* Page4 = nullptr;
    PageEquipmentState* Page5 = nullptr;
    PageDosers* Page6 = nullptr;
    PageTimerControl* Page7 = nullptr;

    QPushButton* ButClose = nullptr;
    QPushButton* ButHide = nullptr;
    // Opens the frame monitor window (as the tray menu's "Монитор обмена" does).
    QPushButton* ButMonitor = nullptr;

    QTimer* TimerMySQLConnect = nullptr;
    QTimer* TimerGetLog = nullptr;
    QTimer* TimerMySQL_work = nullptr;
    QTimer* TimerMySQL_select = nullptr;
    QTimer* TimerHourUpdate = nullptr;
    QTimer* TimerUpdate = nullptr;
    QTimer* TimerBackWork = nullptr;
    QTimer* TimerStatusFile = nullptr;

    QSystemTrayIcon* TrayIcon1 = nullptr;

    // The frame monitor window, made on first use.
    FrameMonitorWindow* FrameMonitor();
    MonitorEndpoint* MonitorSocket() const { return monitor_.get(); }

public slots:
    void ButCloseClick();
    void ShowFrameMonitor();
    void ButHideClick();
    void TrayIcon1Restore();
    // The operating system's shutdown or log-off: journal, SYS_LOG line, save, exit code 0.
    void SystemShutdown();

    void TimerUpdateTimer();
    void TimerBackWorkTimer();

    // Escaped failures of any handler: the error event and the beep rule of the core.
    void AppException(const std::string* message);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createPages();
    void createButtonBar();
    void createTimers();
    void createTray();
    void CreateLinkWindow();
    // Minimises, and hides to the tray when there is one.
    void HideToTray();
    // Binds the link endpoint if it is not yet bound (its name was taken) and serves it then.
    void RetryLinkWindow();
    QTimer* addTimer(int intervalMs, std::function<void()> handler);
    // Runs a handler with every escaping failure sent to AppException.
    template <typename F> void Guarded(F&& handler);

    ServiceMain& main_;
    std::unique_ptr<LinkEndpoint> link_;
    std::unique_ptr<MonitorEndpoint> monitor_;
    bool monitorFailureReported_ = false;
    FrameMonitorWindow* frameMonitor_ = nullptr;
    QSocketNotifier* linkNotifier_ = nullptr;
    bool updateBusy_ = false;
};

} // namespace orvex
