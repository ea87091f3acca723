#include "ViewerWindow.h"

#include "HourSumsPage.h"
#include "JournalPage.h"
#include "QueryRunner.h"
#include "TrendPage.h"
#include "TrendView.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>

namespace orvex {

namespace {

constexpr int kWidth = 1100;
constexpr int kHeight = 680;
constexpr int kProgressWidth = 120;

} // namespace

ViewerWindow::ViewerWindow(const std::string& databaseName, const ViewerLogin& login, QWidget* parent)
    : QMainWindow(parent),
      runner_(new QueryRunner(databaseName, login, this))
{
    setObjectName(QStringLiteral("ViewerWindow"));
    setWindowTitle(QString::fromUtf8(kTitle));
    resize(kWidth, kHeight);
    createStatusBar();
    tabs_ = new QTabWidget;
    trends_ = new TrendPage(*runner_);
    sums_ = new HourSumsPage(*runner_);
    journal_ = new JournalPage(*runner_);
    tabs_->addTab(trends_, QStringLiteral("&1 Тренды"));
    tabs_->addTab(sums_, QStringLiteral("&2 Часовые суммы"));
    tabs_->addTab(journal_, QStringLiteral("&3 Журнал"));
    setCentralWidget(tabs_);
    const auto exported = [this](bool ok, const QString& message) { showMessage(message, !ok); };
    connect(trends_, &TrendPage::exported, this, exported);
    connect(journal_, &JournalPage::exported, this, exported);
    connect(trends_, &TrendPage::descriptionSaved, this, exported);
    connect(journal_, &JournalPage::trendWanted, this, [this](TDateTime moment) {
        tabs_->setCurrentWidget(trends_);
        trends_->showAround(moment);
    });
}

ViewerWindow::~ViewerWindow()
{
    // The view of this run is where the next one starts.
    if (!viewFile_.empty()) {
        std::string error;
        SaveTrendView(viewFile_, trends_->currentView(), error); // a viewer that cannot write still closes
    }
    // The query thread ends before the pages its outcomes would reach.
    delete runner_;
}

void ViewerWindow::setShiftPlan(const ShiftPlan& shifts)
{
    trends_->setShiftPlan(shifts);
}

void ViewerWindow::setViewFile(const std::string& path)
{
    viewFile_ = path;
    TrendView last;
    std::string error;
    if (!path.empty() && LoadTrendView(path, last, error))
        trends_->applyView(last);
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
    connect(cancel_, &QPushButton::clicked, runner_, &QueryRunner::cancel);
    connect(runner_, &QueryRunner::busyChanged, this, [this](bool busy) {
        progress_->setVisible(busy);
        cancel_->setVisible(busy);
    });
    connect(runner_, &QueryRunner::statusText, this, &ViewerWindow::showMessage);
}

void ViewerWindow::showMessage(const QString& text, bool problem)
{
    message_->setText(text);
    message_->setStyleSheet(problem ? QStringLiteral("color: #b00000; font-weight: bold") : QString());
}

} // namespace orvex
