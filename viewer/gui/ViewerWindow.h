#pragma once
// The viewer's main window: trends, hourly sums, the journal and the service's SYS_LOG on four
// tabs (a journal row or a SYS_LOG line opens the trend at its moment); below them
// the state of the query (progress and "Отмена") and of the connection.

#include "StepExport.h"
#include "TimeRange.h"
#include "ViewerLogin.h"

#include <QMainWindow>

#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace orvex {

class HourSumsPage;
class JournalPage;
class QueryRunner;
class SysLogPage;
class TrendPage;

class ViewerWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Просмотр данных ORVEX";

    ViewerWindow(const std::string& databaseName, const ViewerLogin& login, QWidget* parent = nullptr);
    ~ViewerWindow() override;

    QTabWidget* tabs() const { return tabs_; }
    TrendPage* trendPage() const { return trends_; }
    HourSumsPage* hourSumsPage() const { return sums_; }
    JournalPage* journalPage() const { return journal_; }
    SysLogPage* sysLogPage() const { return sysLog_; }
    QueryRunner& runner() const { return *runner_; }
    QLabel* messageLabel() const { return message_; }
    QProgressBar* progressBar() const { return progress_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The plant's shifts, for the trend presets aligned to them.
    void setShiftPlan(const ShiftPlan& shifts);
    // Shows the trend view kept in path (when there is one) and keeps the view there on close.
    void setViewFile(const std::string& path);
    // Keeps the view shown in the view file now (also done on close).
    void saveView();
    // Writes the hourly ranges of tables over range again from their minute rows (for tables
    // changed by hand); the status bar and hoursRebuilt tell what was rebuilt or why not.
    void rebuildHours(const std::vector<std::string>& tables, const TimeRange& range);
    // Reads the plants (databases) the account may look at; plantsListed gives them.
    void listPlants();
    const std::string& databaseName() const { return databaseName_; }

signals:
    void hoursRebuilt(bool ok, const QString& report);
    void plantsListed(const QStringList& names);
    // The operator chose another plant ("Площадка..."): the program opens a window on it.
    void plantChosen(const QString& databaseName);

private:
    void createStatusBar();
    void createMenus();
    // The dialog of "Перестроить часовые диапазоны...": a period and the tables.
    void askRebuildHours();
    // The dialog of "Площадка (база данных)...": the plants listed, the one shown chosen.
    void askPlant(const QStringList& names);
    void showMessage(const QString& text, bool problem);

    QueryRunner* runner_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    TrendPage* trends_ = nullptr;
    HourSumsPage* sums_ = nullptr;
    JournalPage* journal_ = nullptr;
    SysLogPage* sysLog_ = nullptr;
    QLabel* message_ = nullptr;
    bool showsProblem_ = false;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::string viewFile_; // empty: no view kept between runs
    std::string databaseName_;
};

} // namespace orvex
