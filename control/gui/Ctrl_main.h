#pragma once
// The control program's window: the service state, the counter grid, "Закрыть" and "Скрыть",
// the two timers and the blinking tray icon. All watchdog behaviour lives in ServiceWatchdog;
// this window shows it and forwards the timer ticks. Main thread only.

#include <QWidget>

#include "Clock.h"

#include <string>

class QLabel;
class QPushButton;
class QSystemTrayIcon;
class QTableWidget;
class QTimer;

namespace orvex {

class ServiceWatchdog;

class TFormControl : public QWidget {
    Q_OBJECT
public:
    // statusFilePath: where the status file is rewritten every second (empty: none).
    TFormControl(ServiceWatchdog& watchdog, const Clock& clock, std::string statusFilePath, QWidget* parent = nullptr);
    ~TFormControl() override;

    // The tray image for an even (0) or odd (1) second: two 32 x 32 images drawn here.
    static QIcon TrayImage(int index);

    // The operating system's shutdown or log-off: log, let the window close, end at once.
    void SystemShutdown();

    QLabel* Label1 = nullptr;
    QLabel* Label_service_state = nullptr;
    QLabel* Label2 = nullptr;
    QTableWidget* string_grid_counters = nullptr;
    QPushButton* ButClose = nullptr;
    QPushButton* ButHide = nullptr;
    QTimer* TimerServiceCheck = nullptr;
    QTimer* TimerUpdate = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    bool ClosingFlag = false;

public slots:
    void TimerServiceCheckTimer();
    void TimerUpdateTimer();
    void ButCloseClick();
    void ButHideClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createLabels();
    void createGrid();
    void createButtons();
    void createTimers();
    void createTray();
    void ShowState();
    void RefreshGrid();
    void ShowFromTray();

    ServiceWatchdog& watchdog_;
    const Clock& clock_;
    std::string statusFilePath_;
};

} // namespace orvex
