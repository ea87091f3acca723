/*
 * Builds the viewer's main window: four tabs (trends, hour sums, journal, SYS_LOG) share one
 * QueryRunner, and a status bar shows its messages, a busy bar and a cancel button. Database work
 * goes through runner_->run as a pair: a work lambda that runs on the query thread, and an outcome
 * lambda that then runs on the window with the result. Results pass between the two in a
 * shared_ptr that both lambdas capture. The trend view is loaded when setViewFile is given a path
 * and saved from the destructor, before the runner is deleted.
 */
#include "ViewerWindow.h"

#include "HourRebuild.h"
#include "HourSumsPage.h"
#include "PlantDatabases.h"
#include "JournalPage.h"
#include "QueryRunner.h"
#include "SysLogPage.h"
#include "TrendPage.h"
#include "TrendView.h"
#include "ViewerTime.h"
#include "RecordTables.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>

namespace orvex {

namespace {

// The window's starting size and the busy bar's width, in pixels.
constexpr int kWidth = 1100;
constexpr int kHeight = 680;
constexpr int kProgressWidth = 120;

} // namespace

// runner_ is parented to the window, but the destructor deletes it explicitly so it goes before
// the pages.
ViewerWindow::ViewerWindow(const std::string& databaseName, const ViewerLogin& login, QWidget* parent)
    : QMainWindow(parent),
      runner_(new QueryRunner(databaseName, login, this)),
      databaseName_(databaseName)
{
    setObjectName(QStringLiteral("ViewerWindow"));
    // The plant shown, as more than one may share a cluster.
    setWindowTitle(QString::fromUtf8(kTitle) + QStringLiteral(" — ") + QString::fromStdString(databaseName));
    resize(kWidth, kHeight);
    createStatusBar();
    createMenus();
    tabs_ = new QTabWidget;
    trends_ = new TrendPage(*runner_);
    sums_ = new HourSumsPage(*runner_);
    journal_ = new JournalPage(*runner_);
    tabs_->addTab(trends_, QStringLiteral("&1 Тренды"));
    tabs_->addTab(sums_, QStringLiteral("&2 Часовые суммы"));
    sysLog_ = new SysLogPage;
    tabs_->addTab(journal_, QStringLiteral("&3 Журнал"));
    tabs_->addTab(sysLog_, QStringLiteral("&4 SYS_LOG"));
    // The log is read again each time its tab becomes current, not only once.
    connect(tabs_, &QTabWidget::currentChanged, this, [this] {
        if (tabs_->currentWidget() == sysLog_)
            sysLog_->showDay(); // the file grows while the service runs
    });
    setCentralWidget(tabs_);
    // One handler serves exports from two pages and description saves: a failure shows in red as a
    // problem, a success in the plain style.
    const auto exported = [this](bool ok, const QString& message) { showMessage(message, !ok); };
    connect(trends_, &TrendPage::exported, this, exported);
    connect(journal_, &JournalPage::exported, this, exported);
    connect(trends_, &TrendPage::descriptionSaved, this, exported);
    // The tab is switched first so the hour is read on the page the user now sees.
    const auto showTrendAt = [this](TDateTime moment) {
        tabs_->setCurrentWidget(trends_);
        trends_->showAround(moment);
    };
    connect(journal_, &JournalPage::trendWanted, this, showTrendAt);
    connect(sysLog_, &SysLogPage::trendWanted, this, showTrendAt);
}

ViewerWindow::~ViewerWindow()
{
    saveView(); // the view of this run is where the next one starts
    // The query thread ends before the pages its outcomes would reach.
    delete runner_;
}

void ViewerWindow::saveView()
{
    // The error text is not shown anywhere; only a file that was set is written.
    std::string error;
    if (!viewFile_.empty())
        SaveTrendView(viewFile_, trends_->currentView(), error); // a viewer that cannot write still closes
}

void ViewerWindow::setShiftPlan(const ShiftPlan& shifts)
{
    trends_->setShiftPlan(shifts);
}

void ViewerWindow::setViewFile(const std::string& path)
{
    // The path is kept even when loading fails, so closing still writes the view there.
    viewFile_ = path;
    TrendView last;
    std::string error;
    // A missing or unreadable file leaves the trend page as it was built.
    if (!path.empty() && LoadTrendView(path, last, error))
        trends_->applyView(last);
}

void ViewerWindow::createMenus()
{
    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Сервис"));
    tools->addAction(QStringLiteral("Перестроить часовые диапазоны..."), this, [this] { askRebuildHours(); });
    tools->addAction(QStringLiteral("Площадка (база данных)..."), this, [this] {
        // A one-shot receiver: deleting it after the first plantsListed drops the connection, so
        // repeated menu use never opens the dialog more than once per listing. The outcome emits
        // plantsListed on both success and failure, so the receiver is not left behind.
        auto* once = new QObject(this);
        connect(this, &ViewerWindow::plantsListed, once, [this, once](const QStringList& names) {
            once->deleteLater();
            askPlant(names);
        });
        listPlants();
    });
}

void ViewerWindow::listPlants()
{
    // Filled on the query thread and read by the outcome; the shared_ptr keeps it alive until both
    // lambdas are done.
    auto names = std::make_shared<std::vector<std::string>>();
    runner_->run([names](Database& db, const std::atomic<bool>&,
                         std::string& error) { return ReadPlantDatabases(db, *names, error); },
                 [this, names](const QueryWorker::Outcome& outcome) {
                     QStringList listed;
                     // A failed read emits an empty list, which askPlant ignores.
                     if (outcome.Status == SqlStatus::Ok)
                         for (const std::string& name : *names)
                             listed << QString::fromStdString(name);
                     emit plantsListed(listed);
                 });
}

void ViewerWindow::askPlant(const QStringList& names)
{
    if (names.isEmpty())
        return; // the status bar tells why none could be read
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Площадка (база данных)"));
    auto* plants = new QListWidget;
    plants->addItems(names);
    // The plant already open is preselected when it is among those listed.
    const QList<QListWidgetItem*> shown = plants->findItems(QString::fromStdString(databaseName_), Qt::MatchExactly);
    if (!shown.isEmpty())
        plants->setCurrentItem(shown.first());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* form = new QFormLayout(&dialog);
    form->addRow(new QLabel(QStringLiteral("Базы данных площадок, которые может читать эта учетная запись:")));
    form->addRow(plants);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(plants, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    // Nothing is emitted on cancel, on no selection, or when the plant already open is chosen
    // again.
    if (dialog.exec() == QDialog::Accepted && plants->currentItem() != nullptr &&
        plants->currentItem()->text().toStdString() != databaseName_)
        emit plantChosen(plants->currentItem()->text());
}

void ViewerWindow::askRebuildHours()
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Перестроить часовые диапазоны"));
    auto* note = new QLabel(QStringLiteral("Диапазоны значений по часам (trend_hour) для длинных трендов пишутся "
                                           "заново по минутным записям, которые есть сейчас: после восстановления "
                                           "или ручной правки таблиц. Нужна учетная запись с правом записи."));
    note->setWordWrap(true);
    // Seconds are cut so the hh:mm fields mean exactly what they show; the range defaults to the
    // last 24 hours.
    const QDateTime now = WholeMinute(QDateTime::currentDateTime());
    auto* from = new QDateTimeEdit(now.addDays(-1));
    auto* to = new QDateTimeEdit(now);
    for (QDateTimeEdit* edit : {from, to}) {
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy hh:mm"));
        edit->setCalendarPopup(true);
    }
    auto* tables = new QListWidget;
    // The unit box holds the table name as item data; that table is ticked to start with.
    const std::string current = trends_->unitBox()->currentData().toString().toStdString();
    for (const auto& unit : RecordUnits()) {
        auto* item = new QListWidgetItem(QString::fromStdString(unit.Caption + " (" + unit.Table + ")"), tables);
        item->setData(Qt::UserRole, QString::fromStdString(unit.Table));
        item->setCheckState(unit.Table == current ? Qt::Checked : Qt::Unchecked);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* form = new QFormLayout(&dialog);
    form->addRow(note);
    form->addRow(QStringLiteral("с"), from);
    form->addRow(QStringLiteral("по"), to);
    form->addRow(QStringLiteral("Таблицы"), tables);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Only ticked tables are passed, possibly none. The end is pushed to the minute's last second:
    // "по" 10:15 becomes 10:15:59.
    std::vector<std::string> chosen;
    for (int i = 0; i < tables->count(); ++i)
        if (tables->item(i)->checkState() == Qt::Checked)
            chosen.push_back(tables->item(i)->data(Qt::UserRole).toString().toStdString());
    // The minute of "по" counts whole, as on the trend page.
    rebuildHours(chosen, {FromQDateTime(from->dateTime()), FromQDateTime(to->dateTime().addSecs(59))});
}

void ViewerWindow::rebuildHours(const std::vector<std::string>& tables, const TimeRange& range)
{
    // RebuildHoursOfTables writes its report here; on failure it is also copied to error so the
    // outcome carries it.
    auto report = std::make_shared<std::string>();
    runner_->run(
        [tables, range, report](Database& db, const std::atomic<bool>&, std::string& error) {
            const SqlStatus status = RebuildHoursOfTables(db, tables, range, *report);
            if (status != SqlStatus::Ok)
                error = *report;
            return status;
        },
        [this, report](const QueryWorker::Outcome& outcome) {
            // A cancelled rebuild counts as failed even when the status is Ok.
            const bool ok = outcome.Status == SqlStatus::Ok && !outcome.Cancelled;
            // Success shows the report; failure shows the report when there is one, else the
            // runner's error. For example, a cancel with an empty report shows outcome.Error.
            const QString text = QString::fromStdString(ok || !report->empty() ? *report : outcome.Error);
            showMessage(text, !ok);
            // hoursRebuilt follows the status bar update and carries the same text.
            emit hoursRebuilt(ok, text);
        });
}

void ViewerWindow::createStatusBar()
{
    message_ = new QLabel;
    progress_ = new QProgressBar;
    progress_->setRange(0, 0); // a query gives no percentage: a busy indicator
    progress_->setFixedWidth(kProgressWidth);
    progress_->setVisible(false);
    cancel_ = new QPushButton(QStringLiteral("Отмена"));
    cancel_->setVisible(false);
    statusBar()->addWidget(message_, 1);
    statusBar()->addPermanentWidget(progress_);
    statusBar()->addPermanentWidget(cancel_);
    // Cancel goes straight to the runner, which is not tied to any one page.
    connect(cancel_, &QPushButton::clicked, runner_, &QueryRunner::cancel);
    // The busy bar and Отмена appear only while the runner reports a query running.
    connect(runner_, &QueryRunner::busyChanged, this, [this](bool busy) {
        progress_->setVisible(busy);
        cancel_->setVisible(busy);
    });
    connect(runner_, &QueryRunner::statusText, this, [this](const QString& text, bool problem) {
        // A read that went well clears a stale problem, never a report not yet read ("Сохранено").
        if (!text.isEmpty() || problem || showsProblem_)
            showMessage(text, problem);
    });
}

void ViewerWindow::showMessage(const QString& text, bool problem)
{
    message_->setText(text);
    // Remembered so a later read that went well can replace a red message.
    showsProblem_ = problem;
    // An empty style sheet puts back the default look after a problem.
    message_->setStyleSheet(problem ? QStringLiteral("color: #b00000; font-weight: bold") : QString());
}

} // namespace orvex
