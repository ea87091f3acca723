/*
 * Shows ServiceWatchdog's state in a fixed-size window and drives the watchdog from Qt timers. The
 * constructor builds labels, grid, buttons, tray icon and timers, then hooks the watchdog's
 * OnStateChanged so that each state change repaints the state label and, with a status path,
 * rewrites the status file; the destructor removes the hook. Every five seconds the check timer
 * runs the watchdog's check and copies its cell table into the grid; every second the update timer
 * refreshes the label text and pulses the tray icon. The window closes for real only once
 * ClosingFlag is set, by "Закрыть" or SystemShutdown; any other close only minimises it.
 */
#include "Ctrl_main.h"

#include "DateTime.h"
#include "ServiceWatchdog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>

#include <chrono>
#include <exception>
#include <thread>
#include <unistd.h>

namespace orvex {

namespace {

// The watchdog's own check runs once per 5000 ms tick, followed by a grid refresh.
constexpr int kCheckIntervalMs = 5000;
// Shared by the label and tray timer and by the status-file timer: one tick a second.
constexpr int kUpdateIntervalMs = 1000;
constexpr int kRowHeight = 24;
constexpr int kCaptionColumnWidth = 300;
constexpr int kValueColumnWidth = 100;
constexpr int kTrayImageSize = 32;
constexpr int kShutdownGraceMs = 500;
const QColor kNavy(0, 0, 128);

// Reads StateColourRgb's value as 0xRRGGBB: for 0x008000 red is 0, green is (rgb >> 8) & 0xFF =
// 0x80 = 128, and blue is 0.
QColor ToQColor(StateColour colour)
{
    const uint32_t rgb = StateColourRgb(colour);
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

// Every button gets the same 75 x 25 size; only the position differs.
QPushButton* MakeButton(QWidget* parent, const QString& text, int x, int y)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(x, y, 75, 25);
    return button;
}

} // namespace

TFormControl::TFormControl(ServiceWatchdog& watchdog, const Clock& clock, std::string statusFilePath, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      watchdog_(watchdog),
      clock_(clock),
      statusFilePath_(std::move(statusFilePath))
{
    // WindowText, Text and ButtonText get navy once on the window, so the labels, the grid text
    // and both buttons inherit it instead of each setting it.
    setObjectName("FormControl");
    setWindowTitle("ORVEXCTRL");
    setFixedSize(531, 357);
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(15);
    font.setBold(true);
    setFont(font);
    QPalette navy = palette();
    navy.setColor(QPalette::WindowText, kNavy);
    navy.setColor(QPalette::Text, kNavy);
    navy.setColor(QPalette::ButtonText, kNavy);
    setPalette(navy);

    // The widgets come first because ShowState, both below and through the hook, reads
    // Label_service_state, which createLabels makes.
    createLabels();
    createGrid();
    createButtons();
    createTray();
    createTimers();

    // Set only after every widget exists, since the watchdog may call it from any check.
    watchdog_.OnStateChanged = [this] {
        ShowState();
        if (!statusFilePath_.empty())
            watchdog_.WriteStatusFile(statusFilePath_);
    };
    ShowState();
}

TFormControl::~TFormControl()
{
    // Cleared so that a later state change in the watchdog does not call ShowState on a destroyed
    // window.
    watchdog_.OnStateChanged = nullptr;
}

void TFormControl::createLabels()
{
    Label1 = MakeLabel(this, "Состояние службы приема:", 16, 24);
    Label_service_state = new QLabel(this);
    Label_service_state->setObjectName("Label_service_state");
    Label_service_state->setGeometry(248, 16, 257, 33);
    Label_service_state->setAlignment(Qt::AlignCenter);
    Label_service_state->setAutoFillBackground(true);
    Label2 = MakeLabel(this, "Счетчики активности:", 16, 59);
}

void TFormControl::createGrid()
{
    string_grid_counters = new QTableWidget(kGridRows, kGridColumns, this);
    string_grid_counters->setObjectName("string_grid_counters");
    string_grid_counters->setGeometry(15, 80, 408, 207);
    string_grid_counters->horizontalHeader()->hide();
    string_grid_counters->verticalHeader()->hide();
    string_grid_counters->verticalHeader()->setMinimumSectionSize(kRowHeight);
    for (int row = 0; row < kGridRows; ++row)
        string_grid_counters->setRowHeight(row, kRowHeight);
    string_grid_counters->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    string_grid_counters->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    string_grid_counters->setEditTriggers(QAbstractItemView::NoEditTriggers);
    string_grid_counters->setSelectionMode(QAbstractItemView::NoSelection);
    // Every cell gets its item here, before any refresh, so that RefreshGrid's item(row, column)
    // is never null.
    for (int row = 0; row < kGridRows; ++row) {
        for (int column = 0; column < kGridColumns; ++column) {
            auto* item = new QTableWidgetItem;
            // Enabled only, so the cell is neither selectable nor editable, on top of the view's
            // NoEditTriggers and NoSelection.
            item->setFlags(Qt::ItemIsEnabled);
            if (row == 0)
                item->setBackground(palette().button()); // the fixed header row
            string_grid_counters->setItem(row, column, item);
        }
    }
}

void TFormControl::createButtons()
{
    ButClose = MakeButton(this, "Закрыть", 14, 320);
    ButHide = MakeButton(this, "Скрыть", 318, 320);
    // As the default button, Enter hides the window rather than ending the program.
    ButHide->setDefault(true);
    connect(ButClose, &QPushButton::clicked, this, &TFormControl::ButCloseClick);
    connect(ButHide, &QPushButton::clicked, this, &TFormControl::ButHideClick);
}

void TFormControl::createTimers()
{
    TimerServiceCheck = new QTimer(this);
    TimerServiceCheck->setInterval(kCheckIntervalMs);
    // A coarse timer may drift by 5 %; the 31..35 s kill window should not.
    TimerServiceCheck->setTimerType(Qt::PreciseTimer);
    connect(TimerServiceCheck, &QTimer::timeout, this, &TFormControl::TimerServiceCheckTimer);
    TimerUpdate = new QTimer(this);
    TimerUpdate->setInterval(kUpdateIntervalMs);
    connect(TimerUpdate, &QTimer::timeout, this, &TFormControl::TimerUpdateTimer);
    // The status file is ours, not the tray's: it keeps going when the animation is switched off.
    if (!statusFilePath_.empty()) {
        // Parented to the window, so it is deleted with it; its pointer is not kept because
        // nothing stops it later.
        auto* statusTimer = new QTimer(this);
        statusTimer->setInterval(kUpdateIntervalMs);
        connect(statusTimer, &QTimer::timeout, this, [this] { watchdog_.WriteStatusFile(statusFilePath_); });
        statusTimer->start();
    }
    TimerServiceCheck->start();
    TimerUpdate->start();
}

void TFormControl::createTray()
{
    // Starts with the filled-dot image; TimerUpdateTimer swaps the images every second.
    TrayIcon1 = new QSystemTrayIcon(TrayImage(0), this);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            ShowFromTray();
    });
    // Without a tray the icon exists but stays hidden, and TimerUpdateTimer turns its own timer
    // off at the first tick.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        TrayIcon1->show();
}

QIcon TFormControl::TrayImage(int index)
{
    QPixmap image(kTrayImageSize, kTrayImageSize);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kNavy, 2));
    painter.setBrush(QColor(230, 230, 240));
    painter.drawEllipse(2, 2, 28, 28);
    // A pulse: full green dot on even seconds, a ring on odd ones.
    painter.setPen(QPen(QColor(0, 128, 0), 3));
    // Any index other than 0 draws only the ring.
    painter.setBrush(index == 0 ? QBrush(QColor(0, 160, 0)) : QBrush(Qt::NoBrush));
    painter.drawEllipse(9, 9, 14, 14);
    painter.end();
    return QIcon(image);
}

void TFormControl::ShowState()
{
    Label_service_state->setText(Q(watchdog_.ServiceStateText()));
    QPalette colours = Label_service_state->palette();
    // The black background shows only because createLabels set autoFillBackground on this label.
    colours.setColor(QPalette::Window, Qt::black);
    colours.setColor(QPalette::WindowText, ToQColor(watchdog_.ServiceStateColour()));
    Label_service_state->setPalette(colours);
    // At once, as the check may keep the main thread busy for a while.
    Label_service_state->repaint();
}

void TFormControl::RefreshGrid()
{
    // Column widths are applied only once the watchdog reports its layout; until then the view's
    // default widths stay.
    if (watchdog_.GridLaidOut()) {
        string_grid_counters->setColumnWidth(0, kCaptionColumnWidth);
        string_grid_counters->setColumnWidth(1, kValueColumnWidth);
    }
    // Read as cells[row][column]; it must hold at least kGridRows rows of kGridColumns strings for
    // the loop below.
    const auto& cells = watchdog_.Cells();
    for (int row = 0; row < kGridRows; ++row) {
        for (int column = 0; column < kGridColumns; ++column)
            string_grid_counters->item(row, column)
                ->setText(Q(cells[static_cast<size_t>(row)][static_cast<size_t>(column)]));
    }
}

void TFormControl::TimerServiceCheckTimer()
{
    watchdog_.TimerServiceCheckTimer();
    RefreshGrid();
}

void TFormControl::TimerUpdateTimer()
{
    try {
        // The text is set before the tray check, so the label still gets this tick's text when the
        // tray is missing.
        Label_service_state->setText(Q(watchdog_.ServiceStateText()));
        // Without a tray there is nothing to animate: the same fallback as a failing tray.
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            throw std::runtime_error("no system tray");
        // Second % 2 picks the image: an even second gives 0, the filled dot, and an odd one gives
        // 1, the ring.
        TrayIcon1->setIcon(TrayImage(DecodeDateTime(clock_.Now()).Second % 2));
        TrayIcon1->setToolTip(Q(watchdog_.ServiceStateText()));
    } catch (...) {
        watchdog_.WriteGuardLog("Ошибка в TimerUpdateTimer");
        // Stopping TimerUpdate also ends the per-second label text above; from then on the label
        // changes only through ShowState on state changes, while the check and status timers keep
        // running.
        TimerUpdate->stop();
        watchdog_.WriteGuardLog("Анимация в панели задач отключена.");
    }
}

void TFormControl::ButCloseClick()
{
    try {
        // Set before close() so that closeEvent accepts the event and quits instead of minimising.
        ClosingFlag = true;
        close();
    } catch (...) {
        QApplication::beep();
    }
}

void TFormControl::ButHideClick()
{
    try {
        // Minimised and then hidden, the window leaves the screen; only a tray double-click,
        // through ShowFromTray, brings it back.
        showMinimized();
        hide();
    } catch (...) {
        QApplication::beep();
    }
}

void TFormControl::ShowFromTray()
{
    try {
        // showNormal undoes the minimised state that ButHideClick and closeEvent leave behind.
        showNormal();
        raise();
        activateWindow();
    } catch (...) {
        QApplication::beep();
    }
}

void TFormControl::closeEvent(QCloseEvent* event)
{
    try {
        // Any close not started by ButCloseClick or SystemShutdown, such as the title-bar close
        // button, is refused and only minimises the window.
        if (!ClosingFlag) {
            event->ignore();
            showMinimized();
            return;
        }
        event->accept();
        // An explicit quit is needed because the application does not quit when its last window
        // closes.
        QCoreApplication::quit();
    } catch (...) {
        QApplication::beep();
    }
}

void TFormControl::SystemShutdown()
{
    watchdog_.WriteGuardLog("--> Завершение работы перед выгрузкой Windows <---");
    // Set so that any close event arriving before the exit is accepted.
    ClosingFlag = true;
    QCoreApplication::quit();
    // quit() only asks the event loop to return; after 500 ms _exit(0) ends the process whether or
    // not the loop has returned, skipping destructors and atexit handlers.
    std::this_thread::sleep_for(std::chrono::milliseconds(kShutdownGraceMs));
    ::_exit(0);
}

} // namespace orvex
