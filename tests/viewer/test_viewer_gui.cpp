// The viewer's window offscreen against the private MariaDB with rows made for the test: a
// trend drawn from min/max buckets, the hourly sums as bars, the journal's pages and filter,
// the exports, and the busy indicator with its cancel. With ORVEX_SCREENSHOT_DIR set each view
// is also saved there as a PNG (run under xvfb-run for the real fonts). And the service's tray
// entry that opens the viewer.

#include "DatabaseSuite.h"
#include "HourSumsPage.h"
#include "JournalPage.h"
#include "Main.h"
#include "ProgramPaths.h"
#include "QueryRunner.h"
#include "ServiceMain.h"
#include "TempFolder.h"
#include "TestMain.h"
#include "TrendChartView.h"
#include "TrendPage.h"
#include "ViewerTestSupport.h"
#include "ViewerWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QValueAxis>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

namespace orvex {
namespace {

using test::Between;
using test::DatabaseSuite;

constexpr int kDeadlineMs = 60000;

// Processes events until condition holds; false at the deadline.
bool WaitFor(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > kDeadlineMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

void SaveScreenshot(QWidget& window, const char* name)
{
    const QByteArray folder = qgetenv("ORVEX_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QTest::qWait(200);
    window.grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png");
}

class ViewerGui : public DatabaseSuite<ViewerGui, Between::Clear> {
public:
    static constexpr const char* kDatabasePrefix = "viewer_g";

protected:
    void SetUp() override
    {
        DatabaseSuite::SetUp();
        if (!Ready())
            return;
        window_ = std::make_unique<ViewerWindow>(db_->Name(), test::TestLogin());
        window_->resize(900, 600);
        window_->show();
        ASSERT_TRUE(WaitFor([this] { return !window_->runner().busy(); })) << "the first queries did not end";
    }
    void TearDown() override { window_.reset(); }

    std::unique_ptr<ViewerWindow> window_;
};

TEST_F(ViewerGui, TrendOfADayIsDrawnFromBucketsAndZoomReadsAgain)
{
    // A day of minute rows up to now: a slow wave with one spike that the buckets must keep.
    db_->Exec("INSERT INTO paf_data (RecMoment, RVF1, RVF2) SELECT DATE_FORMAT(NOW(), '%Y-%m-%d %H:%i') - INTERVAL seq MINUTE, "
              "50 + 20 * SIN(seq / 90), 30 + 5 * COS(seq / 45) FROM seq_0_to_1439");
    db_->Exec("UPDATE paf_data SET RVF1 = 400 WHERE RecMoment = DATE_FORMAT(NOW(), '%Y-%m-%d %H:%i') - INTERVAL 333 MINUTE");
    TrendPage& page = *window_->trendPage();
    ASSERT_EQ(page.unitBox()->currentText(), "Пульт флотации");
    ASSERT_TRUE(WaitFor([&] { return page.columnList()->count() == 22; }));
    page.checkColumns({"RVF1", "RVF2"});
    bool shown = false;
    QObject::connect(&page, &TrendPage::trendShown, [&](bool ok) { shown = ok; });
    page.rangeBox()->setCurrentIndex(TrendPage::Day);  // reads at once
    ASSERT_TRUE(WaitFor([&] { return shown; }));
    const QList<QAbstractSeries*> series = page.chartView()->chart()->series();
    ASSERT_EQ(series.size(), 2);
    EXPECT_EQ(series[0]->name(), "RVF1");
    // Two points per bucket and line at most, buckets as wide as a pixel column: fewer points
    // than the day has rows.
    const long long buckets = 86400 / page.chartView()->bucketSeconds() + 1;
    EXPECT_LE(buckets, page.chartView()->width());
    EXPECT_LE(page.chartView()->pointCount(), 2 * 2 * buckets);
    EXPECT_LT(page.chartView()->pointCount(), 2 * 1440);
    double high = 0;
    for (const QPointF& p : qobject_cast<QLineSeries*>(series[0])->points())
        high = std::max(high, p.y());
    EXPECT_EQ(high, 400);
    EXPECT_FALSE(page.live());
    SaveScreenshot(*window_, "viewer-1-trends");

    // Zooming in asks for the narrower range at the same resolution.
    const TimeRange before = page.chartView()->shownRange();
    shown = false;
    page.chartView()->zoomAt(0.1, 0.5);
    ASSERT_TRUE(WaitFor([&] { return shown; }));
    const TimeRange after = page.chartView()->shownRange();
    EXPECT_GT(after.From, before.From);
    EXPECT_LT(after.To, before.To);
    EXPECT_LT(RangeSeconds(after), RangeSeconds(before) / 5);
    // Export of what is shown: the rows of the zoomed range, in time order.
    test::TempFolder folder;
    bool exported = false;
    QObject::connect(&page, &TrendPage::exported, [&](bool ok, const QString&) { exported = ok; });
    page.exportCsv(QString::fromStdString(folder.File("trend.csv")));
    ASSERT_TRUE(WaitFor([&] { return exported; }));
    std::ifstream csv(folder.File("trend.csv"));
    std::string header, first, line;
    std::getline(csv, header);
    std::getline(csv, first);
    int rows = 1;
    while (std::getline(csv, line))
        ++rows;
    EXPECT_EQ(header, "RecMoment;RVF1;RVF2");
    EXPECT_NE(first.find(','), std::string::npos) << first;  // the decimal mark
    EXPECT_NEAR(rows, RangeSeconds(after) / 60, 2);
    EXPECT_NE(window_->messageLabel()->text().indexOf("Сохранено"), -1);
}

TEST_F(ViewerGui, HourlySumsAreBarsPerHour)
{
    db_->Exec("INSERT INTO hoursum (RecMoment, VF1, VF2) SELECT CURDATE() + INTERVAL seq HOUR, 100 + seq * 10, 50 "
              "FROM seq_0_to_23");
    db_->Exec("INSERT INTO hoursum (RecMoment, VF1) VALUES (CURDATE() - INTERVAL 1 HOUR, 9999)");  // the day before
    window_->tabs()->setCurrentIndex(1);
    HourSumsPage& page = *window_->hourSumsPage();
    ASSERT_GT(page.columnList()->count(), 0);
    page.columnList()->item(1)->setCheckState(Qt::Checked);  // VF2 beside VF1
    page.dayEdit()->setDate(QDate::currentDate());
    bool shown = false;
    QObject::connect(&page, &HourSumsPage::sumsShown, [&](bool ok) { shown = ok; });
    page.showSums();
    ASSERT_TRUE(WaitFor([&] { return shown; }));
    const auto series = page.chartView()->chart()->series();
    ASSERT_EQ(series.size(), 1);
    const auto* bars = qobject_cast<QBarSeries*>(series[0]);
    ASSERT_EQ(bars->count(), 2);
    EXPECT_EQ(bars->barSets()[0]->label(), "VF1");
    ASSERT_EQ(bars->barSets()[0]->count(), 24);
    EXPECT_EQ(bars->barSets()[0]->at(0), 100);
    EXPECT_EQ(bars->barSets()[0]->at(23), 330);
    SaveScreenshot(*window_, "viewer-2-hourly-sums");

    test::TempFolder folder;
    QString message;
    ASSERT_TRUE(page.exportCsv(QString::fromStdString(folder.File("sums.csv")), message));
    std::ifstream csv(folder.File("sums.csv"));
    std::string header, first;
    std::getline(csv, header);
    std::getline(csv, first);
    EXPECT_EQ(header, "RecMoment;VF1;VF2");
    EXPECT_EQ(first.substr(10), " 00:00:00;100;50");
}

TEST_F(ViewerGui, JournalPagesAndFilter)
{
    db_->Exec("INSERT INTO control_log (RecMoment, NPP, MessageText, MessageKind, Section, ObjectName) "
              "SELECT NOW() - INTERVAL seq MINUTE, 1, CONCAT(IF(seq % 5 = 0, 'Нет связи с ПУФ, попытка ', "
              "'Цикл опроса '), seq), IF(seq % 5 = 0, 'Ошибка', 'Информация'), 1, 'puf' FROM seq_0_to_449");
    window_->tabs()->setCurrentIndex(2);
    JournalPage& page = *window_->journalPage();
    int pages = 0;
    QObject::connect(&page, &JournalPage::pageShown, [&](bool ok) { pages += ok ? 1 : 0; });
    page.find();
    ASSERT_TRUE(WaitFor([&] { return pages == 1; }));
    QTableWidget* table = page.table();
    ASSERT_EQ(table->rowCount(), 200);
    EXPECT_EQ(table->item(0, 5)->text(), "Нет связи с ПУФ, попытка 0");  // newest first
    EXPECT_FALSE(page.newerButton()->isEnabled());
    EXPECT_TRUE(page.olderButton()->isEnabled());
    SaveScreenshot(*window_, "viewer-3-journal");

    page.older();
    ASSERT_TRUE(WaitFor([&] { return pages == 2; }));
    EXPECT_EQ(table->item(0, 5)->text(), "Нет связи с ПУФ, попытка 200");
    page.older();
    ASSERT_TRUE(WaitFor([&] { return pages == 3; }));
    EXPECT_EQ(table->rowCount(), 50);
    EXPECT_FALSE(page.olderButton()->isEnabled());
    page.newer();
    ASSERT_TRUE(WaitFor([&] { return pages == 4; }));
    EXPECT_EQ(table->item(0, 5)->text(), "Нет связи с ПУФ, попытка 200");

    page.textEdit()->setText("связи");
    page.kindEdit()->setText("Ошибка");
    page.find();
    ASSERT_TRUE(WaitFor([&] { return pages == 5; }));
    EXPECT_EQ(table->rowCount(), 90);
    EXPECT_FALSE(page.olderButton()->isEnabled());

    test::TempFolder folder;
    bool exported = false;
    QObject::connect(&page, &JournalPage::exported, [&](bool ok, const QString&) { exported = ok; });
    page.exportCsv(QString::fromStdString(folder.File("journal.csv")));
    ASSERT_TRUE(WaitFor([&] { return exported; }));
    std::ifstream csv(folder.File("journal.csv"));
    int lines = 0;
    for (std::string line; std::getline(csv, line);)
        ++lines;
    EXPECT_EQ(lines, 1 + 90);  // the filter's rows, not just the page
}

TEST_F(ViewerGui, ALongQueryShowsProgressAndCancels)
{
    bool finished = false;
    bool cancelled = false;
    window_->runner().run([](Database& db, const std::atomic<bool>&, std::string& error) {
        SqlResult result;
        const SqlStatus status = db.Select("SELECT SLEEP(600)", result);
        error = db.LastError();
        return status;
    }, [&](const QueryWorker::Outcome& outcome) {
        finished = true;
        cancelled = outcome.Cancelled;
    });
    ASSERT_TRUE(WaitFor([&] { return window_->progressBar()->isVisible() && window_->cancelButton()->isVisible(); }));
    ASSERT_TRUE(WaitFor([&] {
        return db_->Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT SLEEP(600)'") ==
               std::optional<std::string>("1");
    }));
    QTest::mouseClick(window_->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return finished; })) << "the query was not stopped";
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(window_->progressBar()->isVisible());
    EXPECT_EQ(window_->messageLabel()->text(), "Запрос отменен");
}

TEST(ViewerGuiOffline, ALostServerIsShownClearly)
{
    ViewerLogin login = test::TestLogin();
    login.HostName = "127.0.0.1:1";
    ViewerWindow window("orvex_viewer_offline", login);
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.messageLabel()->text().startsWith("Нет связи с базой данных"); }));
    EXPECT_NE(window.messageLabel()->text().indexOf("Повтор через"), -1);
    EXPECT_TRUE(window.progressBar()->isVisible());
}

// The service's tray menu opens the viewer: "Просмотр данных" starts the ORVEXVIEW beside the
// service's program file, detached. A stand-in program there records that it was started.
TEST(ServiceTray, MenuEntryStartsTheViewerBesideTheService)
{
    test::TempFolder folder;
    const std::string started = folder.File("viewer-started");
    {
        std::ofstream script(folder.File("ORVEXVIEW"));
        script << "#!/bin/sh\necho started > '" << started << "'\n";
    }
    std::filesystem::permissions(folder.File("ORVEXVIEW"), std::filesystem::perms::owner_all);
    SetProgramFolder(folder.Path());
    TEventFIFO events{400};
    ServiceMain main(DefaultClock(), "orvex_none", folder.Path(), events);
    TFormMain form(main);
    QMenu* menu = form.TrayIcon1->contextMenu();
    ASSERT_NE(menu, nullptr);
    QAction* open = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "Просмотр данных")
            open = action;
    ASSERT_NE(open, nullptr);
    open->trigger();
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(started); }))
        << "ORVEXVIEW beside the service was not started";
    SetProgramFolder("");
}

} // namespace
} // namespace orvex

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return orvex::test::RunAllTests();
}
