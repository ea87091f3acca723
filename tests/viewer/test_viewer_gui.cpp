// The viewer's window offscreen against the private MariaDB with rows made for the test: a
// trend drawn from min/max buckets, the hourly sums as bars, the journal's pages and filter,
// the exports, and the busy indicator with its cancel. With ORVEX_SCREENSHOT_DIR set each view
// is also saved there as a PNG (run under xvfb-run for the real fonts). And the service's tray
// entry that opens the viewer.

#include "DatabaseSuite.h"
#include "HourSumsPage.h"
#include "PageParts.h"
#include "JournalPage.h"
#include "Main.h"
#include "ProgramPaths.h"
#include "QueryRunner.h"
#include "SysLogPage.h"
#include "Cp1251.h"
#include "ServiceMain.h"
#include "TempFolder.h"
#include "TestMain.h"
#include "TrendChartView.h"
#include "TrendPage.h"
#include "ViewerTestSupport.h"
#include "TrendView.h"
#include "ViewerWindow.h"
#include "WindowPicture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QBarCategoryAxis>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDateEdit>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QScatterSeries>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QValueAxis>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

namespace orvex {
namespace {

using test::Between;
using test::DatabaseSuite;

// One minute, shared by every wait in the file; a condition that never comes true costs this long
// before the ASSERT or EXPECT around WaitFor reports it.
constexpr int kDeadlineMs = 60000;

// Processes events until condition holds; false at the deadline.
bool WaitFor(const std::function<bool()>& condition)
{
    // Polls rather than blocks: the window's signals, timers and query answers are only delivered
    // while events are processed, so the condition can only change inside qWait.
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The condition is checked before the first wait, so one that already holds returns at
        // once without processing any events.
        if (timer.elapsed() > kDeadlineMs)
            return false;
        // Ten milliseconds between checks keeps the loop from spinning while still handing the
        // event loop plenty of turns.
        QTest::qWait(10);
    }
    return true;
}

// EXPECT rather than ASSERT: a picture that cannot be saved marks the test failed but lets the
// rest of its checks run, and the view's name goes into the failure text.
void SaveScreenshot(QWidget& window, const char* name)
{
    EXPECT_TRUE(orvex::test::SaveWindowPicture(window, name)) << name;
}

// Each test in this fixture starts with a ViewerWindow open on the suite's database, shown at the
// program's size, with its start-up queries done, and may ask for a SELECT-only account that
// TearDown removes again.
class ViewerGui : public DatabaseSuite<ViewerGui, Between::Clear> {
public:
    static constexpr const char* kDatabasePrefix = "viewer_g";

protected:
    void SetUp() override
    {
        // The base suite prepares the database first; when it is not Ready no window is built and
        // window_ stays empty.
        DatabaseSuite::SetUp();
        if (!Ready())
            return;
        // The window gets the test database's name and the shared test login, the same pair the
        // other windows in this file use.
        window_ = std::make_unique<ViewerWindow>(db_->Name(), test::TestLogin());
        window_->resize(1100, 680); // the program's own size: the legends whole
        // Shown, not just built: the trend's bucket width follows the chart's pixel width, and the
        // first test checks the buckets against chartView()->width().
        window_->show();
        // An ASSERT in SetUp stops the test here; every test body below assumes the unit's columns
        // are listed and the runner is idle when it starts.
        ASSERT_TRUE(WaitFor([this] { return !window_->runner().busy(); })) << "the first queries did not end";
    }
    void TearDown() override
    {
        // The window goes first, while the account and the database it reads are still in place.
        window_.reset();
        // readOnlyUser_ is only set by ReadOnlyLogin, so tests that never asked for the account
        // drop nothing.
        if (!readOnlyUser_.empty())
            db_->Exec("DROP USER IF EXISTS '" + readOnlyUser_ + "'@'%'");
    }

    // A login of an account that may only read the test's database and the others named; the
    // account goes at the test's end.
    ViewerLogin ReadOnlyLogin(const std::vector<std::string>& alsoReadable = {})
    {
        // The process id in the name keeps test processes running side by side against one server
        // from sharing or dropping each other's account; IF NOT EXISTS lets a second call in one
        // test reuse it.
        readOnlyUser_ = "viewer_ro_" + std::to_string(QCoreApplication::applicationPid());
        db_->Exec("CREATE USER IF NOT EXISTS '" + readOnlyUser_ + "'@'%' IDENTIFIED BY 'Pw-for-test-1'");
        // SELECT only: the writes to signal_info and trend_hour that later tests try with this
        // login are refused by the server itself, which is what those tests check.
        db_->Exec("GRANT SELECT ON `" + db_->Name() + "`.* TO '" + readOnlyUser_ + "'@'%'");
        // The plants test passes its extra databases here so that some are readable by the account
        // and one is not.
        for (const std::string& name : alsoReadable)
            db_->Exec("GRANT SELECT ON `" + name + "`.* TO '" + readOnlyUser_ + "'@'%'");
        // A copy of the test login with only the account and password replaced, so host and the
        // other fields stay as the fixture's window uses them.
        ViewerLogin login = test::TestLogin();
        login.Login = readOnlyUser_;
        login.Password = "Pw-for-test-1";
        return login;
    }

    // Ticks columns of the unit shown and draws from..to as a chosen range; false when nothing
    // was drawn by the deadline.
    bool DrawChosen(const QStringList& columns, const QDateTime& from, const QDateTime& to)
    {
        TrendPage& page = *window_->trendPage();
        // Ticking before the columns arrive would find nothing to tick, and a read still running
        // could overwrite the choice.
        if (!WaitFor([&] { return page.columnList()->count() > 0 && !window_->runner().busy(); }))
            return false;
        page.checkColumns(columns);
        page.fromEdit()->setDateTime(from);
        page.toEdit()->setDateTime(to);
        // The connection is kept so it can be cut before returning: the lambda holds `shown` by
        // reference, and a trendShown after this function ends would write to a gone local.
        bool shown = false;
        const QMetaObject::Connection drawn =
            QObject::connect(&page, &TrendPage::trendShown, [&shown](bool ok) { shown = ok; });
        // QComboBox emits no change when set to the index it already has, so a page already on
        // Custom needs showTrend called directly to read.
        if (page.rangeBox()->currentIndex() == TrendPage::Custom)
            page.showTrend();
        else
            page.rangeBox()->setCurrentIndex(TrendPage::Custom); // reads at once
        // A failed read emits trendShown(false), which leaves `shown` false; the wait then runs to
        // the deadline and the function returns false.
        const bool ok = WaitFor([&] { return shown && !window_->runner().busy(); });
        QObject::disconnect(drawn);
        return ok;
    }

    // Owned by the fixture so TearDown can destroy it at a known point; null when the suite was
    // not Ready.
    std::unique_ptr<ViewerWindow> window_;
    // Empty unless ReadOnlyLogin ran in this test; TearDown drops the account under this name.
    std::string readOnlyUser_;
};

// The window's menus hold an entry of this text.
bool HasMenuEntry(const QMainWindow& window, const QString& text)
{
    // Only the menu bar's menus and their direct entries are searched, with an exact text match,
    // so the trailing dots of an entry must be given too.
    for (QAction* action : window.menuBar()->actions())
        if (action->menu() != nullptr)
            for (QAction* entry : action->menu()->actions())
                if (entry->text() == text)
                    return true;
    return false;
}

TEST_F(ViewerGui, TrendOfADayIsDrawnFromBucketsAndZoomReadsAgain)
{
    // A day of minute rows up to now: a slow wave with one spike that the buckets must keep.
    db_->Exec("INSERT INTO paf_data (RecMoment, RVF1, RVF2) SELECT DATE_FORMAT(NOW(), '%Y-%m-%d %H:%i') - INTERVAL seq "
              "MINUTE, "
              "50 + 20 * SIN(seq / 90), 30 + 5 * COS(seq / 45) FROM seq_0_to_1439");
    // The same minute-truncated expression as the INSERT picks the row with seq 333; its 400 lies
    // far above the wave's 30..70, so only buckets that keep their highest value show it.
    db_->Exec(
        "UPDATE paf_data SET RVF1 = 400 WHERE RecMoment = DATE_FORMAT(NOW(), '%Y-%m-%d %H:%i') - INTERVAL 333 MINUTE");
    TrendPage& page = *window_->trendPage();
    // The unit chosen at start-up is the one whose table is paf_data, the table this test filled.
    ASSERT_EQ(page.unitBox()->currentText(), "Пульт флотации");
    // 22 is the column count listed for this unit; waiting for it also lets the column read finish
    // before anything is ticked.
    ASSERT_TRUE(WaitFor([&] { return page.columnList()->count() == 22; }));
    page.checkColumns({"RVF1", "RVF2"});
    bool shown = false;
    QObject::connect(&page, &TrendPage::trendShown, [&](bool ok) { shown = ok; });
    page.rangeBox()->setCurrentIndex(TrendPage::Day); // reads at once
    ASSERT_TRUE(WaitFor([&] { return shown; }));
    const QList<QAbstractSeries*> series = page.chartView()->chart()->series();
    // One line per ticked column, RVF1 first, as checkColumns was given them.
    ASSERT_EQ(series.size(), 2);
    // The name, then the day's lowest and highest value (the spike included).
    EXPECT_TRUE(series[0]->name().startsWith("RVF1  мин ")) << series[0]->name().toStdString();
    // Then the mean of the day's rows and the latest row's value (minute 0 of the wave: 50).
    EXPECT_TRUE(series[0]->name().contains(QRegularExpression(" макс 400 ср\\. [0-9]+(,[0-9]+)? посл\\. 50$")))
        << series[0]->name().toStdString();
    // Three points per bucket and line at most (a stroke may turn back at a peak), buckets as
    // wide as a pixel column: fewer points than the day has rows.
    const long long buckets = 86400 / page.chartView()->bucketSeconds() + 1;
    // For example, at 90 seconds a bucket 86400 / 90 + 1 = 961 buckets must fit in the chart's
    // pixel width, and the point bound below is then 2 * 3 * 961 = 5766, so the bound of 2880 raw
    // rows is the tighter one.
    EXPECT_LE(buckets, page.chartView()->width());
    EXPECT_LE(page.chartView()->pointCount(), 2 * 3 * buckets);
    EXPECT_LT(page.chartView()->pointCount(), 2 * 1440);
    // The highest y over RVF1's drawn points must be the spike itself, so the reduction to buckets
    // did not drop it.
    double high = 0;
    for (const QPointF& p : qobject_cast<QLineSeries*>(series[0])->points())
        high = std::max(high, p.y());
    EXPECT_EQ(high, 400);
    EXPECT_FALSE(page.live());
    SaveScreenshot(*window_, "viewer-1-trends");

    // Zooming in asks for the narrower range at the same resolution.
    const TimeRange before = page.chartView()->shownRange();
    // Reset so the wait below sees the zoom's own draw and not the earlier one.
    shown = false;
    // Zoom factor 0.1 about the middle of the chart; the checks only need the new range inside the
    // old one and under a fifth of its length.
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
    // The export runs on the query thread; its end is known only from the exported signal.
    page.exportCsv(QString::fromStdString(folder.File("trend.csv")));
    ASSERT_TRUE(WaitFor([&] { return exported; }));
    std::ifstream csv(folder.File("trend.csv"));
    std::string header, first, line;
    std::getline(csv, header);
    std::getline(csv, first);
    // Starts at 1 because the first data row was already read into `first`.
    int rows = 1;
    while (std::getline(csv, line))
        ++rows;
    // Fields are split by ";" since "," is the decimal mark under the Russian locale set in main.
    EXPECT_EQ(header, "RecMoment;RVF1;RVF2");
    EXPECT_NE(first.find(','), std::string::npos) << first; // the decimal mark
    // One row per minute in the zoomed range, with two rows' slack for partial minutes at either
    // edge.
    EXPECT_NEAR(rows, RangeSeconds(after) / 60, 2);
    EXPECT_NE(window_->messageLabel()->text().indexOf("Сохранено"), -1);
    // A read that goes well afterwards (a refresh, a resize) leaves the report in place.
    shown = false;
    // A pan reads the database again; the message about the saved file must survive a read that
    // succeeds.
    page.chartView()->panBy(0.1);
    ASSERT_TRUE(WaitFor([&] { return shown && !window_->runner().busy(); }));
    EXPECT_NE(window_->messageLabel()->text().indexOf("Сохранено"), -1)
        << window_->messageLabel()->text().toStdString();
}

// The x of a stored wall-clock time on the trend's axis.
double ChartX(const char* moment)
{
    // Axis x values are compared as MomentSeconds of the stored text, so every expected place goes
    // through the same conversion.
    return static_cast<double>(MomentSeconds(test::Moment(moment)));
}

TEST_F(ViewerGui, PointsFallAtTheirTimesAcrossASummerTimeChangeAndAGapIsAGap)
{
    // The night the clocks go forward in the test's zone (Europe/Berlin, set in main): rows each
    // minute from 00:00 with value = minutes since midnight, none from 02:00 to 02:59 (the
    // service was off), then on from 03:00.
    test::FillMinutes(*db_, "paf_data", "RVF1", "2026-03-29 00:00", 120, 0);
    // Starting the value at 180 keeps value equal to minutes since midnight: 03:00 is 180, and 180
    // rows run to 05:59 with 359.
    test::FillMinutes(*db_, "paf_data", "RVF1", "2026-03-29 03:00", 180, 180);
    TrendPage& page = *window_->trendPage();
    ASSERT_TRUE(WaitFor([&] { return page.columnList()->count() == 22; }));
    page.checkColumns({"RVF1"});
    // Times typed into the fields as on the plant's PCs; in this zone 02:00 to 02:59 do not exist
    // on this night.
    page.fromEdit()->setDateTime(QDateTime(QDate(2026, 3, 29), QTime(0, 0)));
    page.toEdit()->setDateTime(QDateTime(QDate(2026, 3, 29), QTime(5, 59)));
    bool shown = false;
    QObject::connect(&page, &TrendPage::trendShown, [&](bool ok) { shown = ok; });
    page.rangeBox()->setCurrentIndex(TrendPage::Custom);
    ASSERT_TRUE(WaitFor([&] { return shown; }));
    const QList<QAbstractSeries*> series = page.chartView()->chart()->series();
    ASSERT_EQ(series.size(), 2) << "one line before the gap and one after";
    const double midnight = ChartX("2026-03-29 00:00");
    int points = 0;
    for (int i = 0; i < 2; ++i)
        for (const QPointF& p : qobject_cast<QLineSeries*>(series[i])->points()) {
            // Each row's value is its minute: a point drawn at the wrong time shows here.
            EXPECT_EQ(p.y(), (p.x() - midnight) / 60) << "at x " << p.x();
            // The gap splits the data into two lines: everything in the first before 02:00,
            // everything in the second from 03:00.
            EXPECT_TRUE(i == 0 ? p.x() < ChartX("2026-03-29 02:00") : p.x() >= ChartX("2026-03-29 03:00"));
            ++points;
        }
    // 120 rows before the gap and 180 after, all drawn because this range is narrow enough to need
    // no buckets merged.
    EXPECT_EQ(points, 300);
    // The time axis names round wall-clock times at their places, with the date and year.
    auto* timeAxis = qobject_cast<QCategoryAxis*>(page.chartView()->chart()->axes(Qt::Horizontal).first());
    ASSERT_NE(timeAxis, nullptr);
    const QStringList labels = timeAxis->categoriesLabels();
    ASSERT_FALSE(labels.isEmpty());
    // Only the first label carries the date and year; later ones such as 04:00 show the time
    // alone.
    EXPECT_TRUE(labels.first().startsWith("29.03.2026 ")) << labels.first().toStdString();
    ASSERT_TRUE(labels.contains("04:00")) << labels.join(' ').toStdString();
    // A category label marks the place where its category ends, so "04:00" must end exactly at the
    // x of 04:00.
    EXPECT_EQ(timeAxis->endValue("04:00"), ChartX("2026-03-29 04:00"));
    // The cursor reads every line; in the gap there is nothing to read.
    EXPECT_EQ(page.chartView()->showCursorAt(ChartX("2026-03-29 01:30")), "29.03.2026 01:30:00\nRVF1: 90");
    // No row exists in the skipped hour, and the readout shows a dash rather than a value from
    // either side.
    EXPECT_EQ(page.chartView()->showCursorAt(ChartX("2026-03-29 02:30")), "29.03.2026 02:30:00\nRVF1: —");
    // 04:00 reads 240, the wall-clock minute count, which also proves the second line is not
    // shifted by an hour.
    EXPECT_EQ(page.chartView()->showCursorAt(ChartX("2026-03-29 04:00")), "29.03.2026 04:00:00\nRVF1: 240");
    SaveScreenshot(*window_, "viewer-4-gap-and-cursor");

    // A wider window reads the same range again at its new width.
    const long long coarse = page.chartView()->bucketSeconds();
    // Reset so the wait sees the read the resize starts.
    shown = false;
    // More pixel columns in the chart make each bucket narrower; the smaller height plays no part
    // in that.
    window_->resize(1400, 600);
    ASSERT_TRUE(WaitFor([&] { return shown; }));
    EXPECT_LT(page.chartView()->bucketSeconds(), coarse);
    // The resize reads the same range again; only the resolution changes.
    EXPECT_EQ(MomentText(page.chartView()->shownRange().From), "2026-03-29 00:00:00");
}

TEST_F(ViewerGui, TwoSignalsOfDifferentSizeGetAScaleEach)
{
    // A density moving 1.30..1.35 beside a flow of 0..500: each fills its own scale.
    db_->Exec("INSERT INTO paf_data (RecMoment, RVF1, RGF1) SELECT '2026-03-02 10:00' + INTERVAL seq MINUTE, "
              "seq * 500 / 59, 1.325 + 0.025 * SIN(seq / 6) FROM seq_0_to_59");
    TrendPage& page = *window_->trendPage();
    ASSERT_TRUE(WaitFor([&] { return page.columnList()->count() == 22; }));
    page.checkColumns({"RVF1", "RGF1"});
    page.fromEdit()->setDateTime(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    page.toEdit()->setDateTime(QDateTime(QDate(2026, 3, 2), QTime(10, 59)));
    bool shown = false;
    QObject::connect(&page, &TrendPage::trendShown, [&](bool ok) { shown = ok; });
    page.rangeBox()->setCurrentIndex(TrendPage::Custom);
    ASSERT_TRUE(WaitFor([&] { return shown; }));
    // One range per drawn signal, in tick order: index 0 is RVF1, index 1 is RGF1.
    const auto ranges = page.chartView()->valueRanges();
    ASSERT_EQ(ranges.size(), 2u);
    // The bounds allow a scale rounded outward past the data; a shared scale with the flow would
    // be hundreds wide, which the next check rules out.
    EXPECT_LE(ranges[1].Low, 1.30);
    EXPECT_GE(ranges[1].High, 1.345);
    EXPECT_LT(ranges[1].High - ranges[1].Low, 0.1) << "the density is flat beside the flow";
    EXPECT_GE(ranges[0].High, 500);
    // Two vertical axes, one per signal's scale.
    EXPECT_EQ(page.chartView()->chart()->axes(Qt::Vertical).size(), 2);
    // Ticks on round numbers with the locale's decimal mark.
    QStringList densityLabels;
    // The density's axis is told apart by its maximum, the only one below 2.
    for (QAbstractAxis* axis : page.chartView()->chart()->axes(Qt::Vertical))
        if (auto* values = qobject_cast<QCategoryAxis*>(axis); values->max() < 2)
            densityLabels = values->categoriesLabels();
    ASSERT_FALSE(densityLabels.isEmpty());
    // "1,32" shows both a round tick and the comma decimal mark of the Russian locale.
    EXPECT_TRUE(densityLabels.contains("1,32")) << densityLabels.join(' ').toStdString();
    // Zoom on the values narrows the scales.
    const double before = ranges[0].High - ranges[0].Low;
    // A factor of 0.5 halves each scale's span; the check is on RVF1's, to within rounding.
    page.chartView()->zoomValues(0.5);
    EXPECT_NEAR(page.chartView()->valueRanges()[0].High - page.chartView()->valueRanges()[0].Low, before / 2, 1e-9);
    // Factor 1.0 is set again before the picture is taken.
    page.chartView()->zoomValues(1.0);
    SaveScreenshot(*window_, "viewer-5-two-scales");

    // The export writes what is drawn: a column ticked since is not in it.
    page.checkColumns({"RVF1", "RGF1", "RVF2"});
    test::TempFolder folder;
    QString message;
    bool done = false;
    // Both outcomes end the wait, so a refused export shows up as a wrong header rather than a
    // timeout.
    QObject::connect(&page, &TrendPage::exported, [&](bool, const QString& text) {
        message = text;
        done = true;
    });
    page.exportCsv(QString::fromStdString(folder.File("shown.csv")));
    ASSERT_TRUE(WaitFor([&] { return done; }));
    std::ifstream csv(folder.File("shown.csv"));
    std::string header;
    std::getline(csv, header);
    // RVF2 was ticked after the last draw; the export follows the drawn trend, not the current
    // ticks.
    EXPECT_EQ(header, "RecMoment;RVF1;RGF1");

    // The day before drawn over this one: each signal again, on its own scale shared with itself.
    page.checkColumns({"RVF1", "RGF1"});
    // The day before gets RVF1 at a flat 1000 and no RGF1, to tell the two comparison lines apart.
    db_->Exec("INSERT INTO paf_data (RecMoment, RVF1) SELECT '2026-03-01 10:00' + INTERVAL seq MINUTE, 1000 "
              "FROM seq_0_to_59");
    shown = false;
    // Index 1 of the compare box draws the day before over the current one, named with the suffix
    // the readout shows below.
    page.compareBox()->setCurrentIndex(1);
    ASSERT_TRUE(WaitFor([&] { return shown; }));
    const auto compared = page.chartView()->valueRanges();
    // Four ranges: RVF1, RGF1, then their earlier copies in the same order, so index 2 is RVF1's
    // day before.
    ASSERT_EQ(compared.size(), 4u);
    EXPECT_EQ(compared[0], compared[2]) << "a signal and its day before share a scale";
    // RVF1's shared scale stretches to take in the earlier day's 1000.
    EXPECT_GE(compared[0].High, 1000);
    // At 10:30 the earlier RVF1 reads its 1000; RGF1 has no earlier rows and reads a dash.
    const QString readout = page.chartView()->showCursorAt(ChartX("2026-03-02 10:30"));
    EXPECT_NE(readout.indexOf("RVF1 (сутками раньше): 1000"), -1) << readout.toStdString();
    EXPECT_NE(readout.indexOf("RGF1 (сутками раньше): —"), -1) << readout.toStdString();
    // Comparison is switched off again and the read it starts is awaited, so the test does not end
    // with a query pending.
    page.compareBox()->setCurrentIndex(0);
    ASSERT_TRUE(WaitFor([&] { return !window_->runner().busy(); }));
}

TEST_F(ViewerGui, SignalsOfAnotherUnitStayOnTheChartWhenKept)
{
    // The flotation's flow for an hour, a conveyor's temperature from half past for an hour.
    test::FillMinutes(*db_, "paf_data", "RVF1", "2026-03-02 10:00", 60, 0);
    // The conveyor's rows start at 1000, half an hour after the flotation's, so each unit's values
    // and times can be told apart.
    test::FillMinutes(*db_, "pu1", "TPST_1", "2026-03-02 10:30", 60, 1000);
    ASSERT_TRUE(
        DrawChosen({"RVF1"}, QDateTime(QDate(2026, 3, 2), QTime(10, 0)), QDateTime(QDate(2026, 3, 2), QTime(11, 59))));
    TrendPage& page = *window_->trendPage();
    // The ticked column moves to the kept list, labelled by its table and column.
    page.keepChecked();
    ASSERT_EQ(page.keptList()->count(), 1);
    EXPECT_EQ(page.keptList()->item(0)->text(), "paf_data: RVF1");

    bool shown = false;
    QObject::connect(&page, &TrendPage::trendShown, [&](bool ok) { shown = ok; });
    page.unitBox()->setCurrentIndex(page.unitBox()->findData("pu1")); // lists, ticks the first, draws
    ASSERT_TRUE(WaitFor([&] { return shown && !window_->runner().busy(); }));
    ASSERT_EQ(page.columnList()->item(0)->text(), "TPST_1");
    QList<QAbstractSeries*> series = page.chartView()->chart()->series();
    ASSERT_EQ(series.size(), 2);
    // With two units on the chart each legend names its table; RVF1 spans 0..59 and TPST_1
    // 1000..1059.
    EXPECT_TRUE(series[0]->name().startsWith("paf_data: RVF1  мин 0 макс 59")) << series[0]->name().toStdString();
    EXPECT_TRUE(series[1]->name().startsWith("pu1: TPST_1  мин 1000 макс 1059")) << series[1]->name().toStdString();
    // Each unit's points at their own times on the one time axis.
    const auto xs = [&](int i) { return qobject_cast<QLineSeries*>(series[i])->points(); };
    ASSERT_FALSE(xs(0).isEmpty());
    ASSERT_FALSE(xs(1).isEmpty());
    // Each line starts and ends at its own first and last row, on the one shared time axis.
    EXPECT_EQ(xs(0).first().x(), ChartX("2026-03-02 10:00"));
    EXPECT_EQ(xs(0).last().x(), ChartX("2026-03-02 10:59"));
    EXPECT_EQ(xs(1).first().x(), ChartX("2026-03-02 10:30"));
    EXPECT_EQ(xs(1).last().x(), ChartX("2026-03-02 11:29"));
    // At 10:45 RVF1 is 45 minutes into its rows and reads 45; TPST_1 is 15 minutes in and reads
    // 1000 + 15 = 1015.
    EXPECT_EQ(page.chartView()->showCursorAt(ChartX("2026-03-02 10:45")),
              "02.03.2026 10:45:00\npaf_data: RVF1: 45\npu1: TPST_1: 1015");
    // The saved view keeps the kept signal as table and column joined by a dot, not the list's
    // label.
    const TrendView view = page.currentView();
    EXPECT_EQ(view.Kept, std::vector<std::string>{"paf_data.RVF1"});

    // A CSV holds one table's rows: several units are refused, and no file is left.
    test::TempFolder folder;
    QString message;
    bool done = false;
    // Only a refusal sets done, so a successful export would run the wait to its deadline and fail
    // the test.
    QObject::connect(&page, &TrendPage::exported, [&](bool ok, const QString& text) {
        message = text;
        done = !ok;
    });
    page.exportCsv(QString::fromStdString(folder.File("two.csv")));
    ASSERT_TRUE(WaitFor([&] { return done; }));
    EXPECT_TRUE(message.contains("нескольких пультов")) << message.toStdString();
    // The refusal leaves no file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(folder.File("two.csv")));
    SaveScreenshot(*window_, "viewer-8-two-units");

    // Unticking the kept signal takes it off the chart.
    shown = false;
    // Unticking in the kept list removes the entry and draws again.
    page.keptList()->item(0)->setCheckState(Qt::Unchecked);
    ASSERT_TRUE(WaitFor([&] { return shown && !window_->runner().busy(); }));
    EXPECT_EQ(page.keptList()->count(), 0);
    series = page.chartView()->chart()->series();
    ASSERT_EQ(series.size(), 1);
    // With one unit left the legend drops the table prefix.
    EXPECT_TRUE(series[0]->name().startsWith("TPST_1  мин ")) << series[0]->name().toStdString();
}

TEST_F(ViewerGui, ThePlotIsCopiedAndPrinted)
{
    test::FillMinutes(*db_, "paf_data", "RVF1", "2026-03-02 10:00", 60, 0);
    ASSERT_TRUE(
        DrawChosen({"RVF1"}, QDateTime(QDate(2026, 3, 2), QTime(10, 0)), QDateTime(QDate(2026, 3, 2), QTime(10, 59))));
    TrendPage& page = *window_->trendPage();

    // The clipboard gets the plot as shown: its size, the line's colour in it.
    QGuiApplication::clipboard()->clear();
    // The clipboard was cleared first, so an image found now can only come from this copy.
    page.chartView()->copyPicture();
    const QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_FALSE(copied.isNull());
    // The copy is in device pixels: the widget's size times its pixel ratio.
    EXPECT_EQ(copied.size(), page.chartView()->size() * page.chartView()->devicePixelRatio());
    bool line = false;
    // An exact match on the first line's colour; edge pixels blended by antialiasing do not count,
    // so one solid pixel of the line is needed.
    for (int y = 0; y < copied.height() && !line; ++y)
        for (int x = 0; x < copied.width() && !line; ++x)
            line = copied.pixelColor(x, y) == QColor(0x1f, 0x77, 0xb4);
    EXPECT_TRUE(line) << "the first line's colour is in the copy";

    // Printed to a PDF file: one page.
    test::TempFolder folder;
    // HighResolution with landscape pages; printTo reports whether painting to the printer
    // succeeded.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(folder.File("trend.pdf")));
    printer.setPageOrientation(QPageLayout::Landscape);
    ASSERT_TRUE(page.chartView()->printTo(printer));
    std::ifstream pdf(folder.File("trend.pdf"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(pdf)), std::istreambuf_iterator<char>());
    // rfind at position 0 only matches at the start, so this checks the file begins with the PDF
    // signature.
    EXPECT_EQ(bytes.rfind("%PDF", 0), 0u);
    size_t pages = 0;
    // The newline in the pattern keeps "/Type /Pages", the page tree's entry, out of the count.
    for (size_t at = bytes.find("/Type /Page\n"); at != std::string::npos; at = bytes.find("/Type /Page\n", at + 1))
        ++pages;
    EXPECT_EQ(pages, 1u);
    // A page with only axes and text would be smaller; the bound expects the drawn picture inside.
    EXPECT_GT(bytes.size(), 10000u) << "the picture is in it";
}

TEST_F(ViewerGui, TheViewIsKeptForTheNextRun)
{
    test::TempFolder folder;
    const std::string file = folder.File("view.ini");
    {
        // This window is never shown and lives only inside the block; the next one opens on the
        // same view file after it is gone.
        ViewerWindow first(db_->Name(), test::TestLogin());
        first.setViewFile(file);
        TrendPage& page = *first.trendPage();
        ASSERT_TRUE(WaitFor([&] { return page.columnList()->count() == 22 && !first.runner().busy(); }));
        // Index 1 of the unit box is the first conveyor unit.
        page.unitBox()->setCurrentIndex(1); // the first conveyor unit
        ASSERT_TRUE(WaitFor([&] { return page.columnList()->count() > 0 && !first.runner().busy(); }));
        // The second column is chosen so that a restored view falling back to the first column
        // would be caught.
        const QString second = page.columnList()->item(1)->text();
        page.checkColumns({second});
        page.fromEdit()->setDateTime(QDateTime(QDate(2026, 3, 2), QTime(8, 0)));
        page.toEdit()->setDateTime(QDateTime(QDate(2026, 3, 2), QTime(20, 0)));
        page.rangeBox()->setCurrentIndex(TrendPage::Custom);
        page.scaleBox()->setCurrentIndex(TrendPage::UnitScales);
        // Waits for the reads these choices start before the window is destroyed.
        ASSERT_TRUE(WaitFor([&] { return !first.runner().busy(); }));
    }
    ViewerWindow next(db_->Name(), test::TestLogin());
    next.setViewFile(file);
    TrendPage& page = *next.trendPage();
    // The restored unit must be chosen and its columns listed before the other fields are checked.
    ASSERT_TRUE(WaitFor([&] {
        return page.unitBox()->currentIndex() == 1 && page.columnList()->count() > 0 && !next.runner().busy();
    }));
    EXPECT_EQ(page.rangeBox()->currentIndex(), TrendPage::Custom);
    EXPECT_EQ(page.scaleBox()->currentIndex(), TrendPage::UnitScales);
    EXPECT_EQ(page.fromEdit()->dateTime(), QDateTime(QDate(2026, 3, 2), QTime(8, 0)));
    const TrendView view = page.currentView();
    ASSERT_EQ(view.Columns.size(), 1u);
    EXPECT_EQ(QString::fromStdString(view.Columns[0]), page.columnList()->item(1)->text());
    // The trend actually drawn starts at the restored from-time, not just the field.
    EXPECT_EQ(MomentText(page.chartView()->trend().Range.From), "2026-03-02 08:00:00");
}

TEST_F(ViewerGui, AJournalRowOpensTheTrendAtItsMomentWithTheJournalMarked)
{
    test::FillMinutes(*db_, "paf_data", "RVF1", "2026-03-03 09:00", 180, 0);
    // One journal row at 10:15:30, inside the three hours of RVF1 rows that start at 09:00.
    db_->Exec("INSERT INTO control_log (RecMoment, NPP, MessageText, MessageKind, Section, ObjectName) VALUES "
              "('2026-03-03 10:15:30', 1, 'Секция 1: ручное управление', 'Режим', 1, 'puf')");
    // Tab 2 is the journal.
    window_->tabs()->setCurrentIndex(2);
    JournalPage& journal = *window_->journalPage();
    int pages = 0;
    QObject::connect(&journal, &JournalPage::pageShown, [&](bool ok) { pages += ok ? 1 : 0; });
    // find reads the first page; pageShown counts successful pages.
    journal.find();
    ASSERT_TRUE(WaitFor([&] { return pages == 1; }));
    TrendPage& page = *window_->trendPage();
    bool shown = false;
    QObject::connect(&page, &TrendPage::trendShown, [&](bool ok) { shown = ok; });
    // openRow switches to the trend tab at once, before the read; the check below runs before any
    // wait.
    journal.openRow(0);
    EXPECT_EQ(window_->tabs()->currentWidget(), &page);
    ASSERT_TRUE(WaitFor([&] { return shown; }));
    // The trend starts at 09:45, half an hour before the row's 10:15.
    EXPECT_EQ(MomentText(page.chartView()->trend().Range.From), "2026-03-03 09:45:00");
    // The row is a mark on the trend, and the cursor near it names it.
    QScatterSeries* marks = nullptr;
    // The journal's marks are the scatter series among the chart's lines.
    for (QAbstractSeries* s : page.chartView()->chart()->series())
        if (auto* scatter = qobject_cast<QScatterSeries*>(s))
            marks = scatter;
    ASSERT_NE(marks, nullptr);
    ASSERT_EQ(marks->count(), 1);
    // The mark sits at the row's exact second, 10:15:30.
    EXPECT_EQ(marks->at(0).x(), ChartX("2026-03-03 10:15:30"));
    // The cursor at 10:15:20, ten seconds before the mark, names the row; RVF1 at 10:15 is 75
    // minutes after 09:00, so it reads 75.
    const QString text = page.chartView()->showCursorAt(ChartX("2026-03-03 10:15:00") + 20);
    EXPECT_NE(text.indexOf("10:15:30 Режим: Секция 1: ручное управление"), -1) << text.toStdString();
    EXPECT_NE(text.indexOf("RVF1: 75"), -1) << text.toStdString();
    SaveScreenshot(*window_, "viewer-7-journal-marks");
}

TEST_F(ViewerGui, ASysLogAlarmLineOpensTheTrendAtItsMoment)
{
    test::FillMinutes(*db_, "paf_data", "RVF1", "2026-03-03 09:00", 180, 0);
    test::TempFolder folder;
    // The page looks in a SYS_LOG folder under the one set below, one file per day named by the
    // date.
    std::filesystem::create_directories(folder.Path() + "SYS_LOG");
    // Written as cp1251 bytes with CRLF line ends; two of the three lines are marked with "***".
    test::WriteFileBytes(folder.Path() + "SYS_LOG/2026_03_03.log",
                         Utf8ToCp1251("12 | 03.03.2026 | 08:00:01 | Запуск службы приема\r\n"
                                      "40 | 03.03.2026 | 10:15:30 | *** Сбой чтения сигнала RVF1\r\n"
                                      "41 | 03.03.2026 | 10:40:00 | *** Нет связи с пультом\r\n"));
    SysLogPage& log = *window_->sysLogPage();
    log.setFolder(folder.Path());
    // Setting the day lists that day's file.
    log.dayEdit()->setDate(QDate(2026, 3, 3)); // lists the day
    ASSERT_EQ(log.table()->rowCount(), 2) << "errors only";
    EXPECT_EQ(log.table()->item(0, 1)->text(), "*** Сбой чтения сигнала RVF1");
    // The count shown is lines listed out of lines in the file.
    EXPECT_EQ(log.stateLabel()->text(), "Строк: 2 из 3");
    // Turning the filter off lists all three lines; turning it on again returns to two.
    log.alarmsOnly()->setChecked(false);
    EXPECT_EQ(log.table()->rowCount(), 3);
    log.alarmsOnly()->setChecked(true);
    window_->tabs()->setCurrentWidget(&log); // read again when shown
    EXPECT_EQ(log.table()->rowCount(), 2);
    log.table()->selectRow(0);
    SaveScreenshot(*window_, "viewer-9-sys-log");

    TrendPage& page = *window_->trendPage();
    bool shown = false;
    QObject::connect(&page, &TrendPage::trendShown, [&](bool ok) { shown = ok; });
    // The first listed line, 10:15:30, opens the trend at 09:45 as a journal row does.
    log.openRow(0);
    EXPECT_EQ(window_->tabs()->currentWidget(), &page);
    ASSERT_TRUE(WaitFor([&] { return shown; }));
    EXPECT_EQ(MomentText(page.chartView()->trend().Range.From), "2026-03-03 09:45:00");

    // A line pasted (from a mail): the same; a text that is no line says so and moves nothing.
    window_->tabs()->setCurrentWidget(&log);
    // Text that does not parse as a log line leaves the tab where it is and says so in the state
    // label.
    log.pasteEdit()->setText("nothing of the kind");
    log.openPasted();
    EXPECT_EQ(window_->tabs()->currentWidget(), &log);
    EXPECT_TRUE(log.stateLabel()->text().startsWith("Это не строка SYS_LOG")) << log.stateLabel()->text().toStdString();
    shown = false;
    // Leading and trailing spaces are accepted; 10:40:00 opens the trend at 10:10.
    log.pasteEdit()->setText(" 41 | 03.03.2026 | 10:40:00 | *** Нет связи с пультом ");
    log.openPasted();
    EXPECT_EQ(window_->tabs()->currentWidget(), &page);
    ASSERT_TRUE(WaitFor([&] { return shown; }));
    EXPECT_EQ(MomentText(page.chartView()->trend().Range.From), "2026-03-03 10:10:00");

    // A day without a file is told so.
    log.dayEdit()->setDate(QDate(2026, 3, 4));
    // No file for this day: the table is emptied rather than keeping the earlier day's lines.
    EXPECT_EQ(log.table()->rowCount(), 0);
    EXPECT_TRUE(log.stateLabel()->text().startsWith("Нет файла ")) << log.stateLabel()->text().toStdString();
}

TEST_F(ViewerGui, DescriptionsAreEditedByAnAccountAllowedToAndNamedOnTheTrend)
{
    TrendPage& page = *window_->trendPage();
    // saveDescription needs the unit's columns listed and the runner idle first.
    ASSERT_TRUE(WaitFor([&] { return page.columnList()->count() == 22 && !window_->runner().busy(); }));
    QString message;
    bool saved = false;
    bool done = false;
    QObject::connect(&page, &TrendPage::descriptionSaved, [&](bool ok, const QString& text) {
        saved = ok;
        message = text;
        done = true;
    });
    // Column, unit, text, then two bounds; the second account below gives no bounds at all.
    page.saveDescription({"RVF1", "м3/ч", "Расход пульпы, секция 1", 0, 1000});
    ASSERT_TRUE(WaitFor([&] { return done; }));
    ASSERT_TRUE(saved) << message.toStdString();
    // The description lands in signal_info under the unit's table and the column.
    EXPECT_EQ(db_->Scalar("SELECT Unit FROM signal_info WHERE TableName = 'paf_data' AND ColumnName = 'RVF1'"), "м3/ч");
    // The column list's tooltip shows the text and unit, joined by a comma.
    EXPECT_EQ(page.columnList()->item(0)->toolTip(), "Расход пульпы, секция 1, м3/ч");
    page.checkColumns({"RVF1"});
    bool shown = false;
    QObject::connect(&page, &TrendPage::trendShown, [&](bool ok) { shown = ok; });
    // A fresh read so the legend picks up the new unit.
    page.showTrend();
    ASSERT_TRUE(WaitFor([&] { return shown; }));
    const QString legend = page.chartView()->chart()->series().first()->name();
    EXPECT_TRUE(legend.startsWith("RVF1, м3/ч")) << legend.toStdString(); // the unit beside the name

    // The viewer's SELECT-only account is refused by the server, and told so.
    {
        // The same test database read through the SELECT-only account, which is dropped in
        // TearDown.
        ViewerWindow readOnly(db_->Name(), ReadOnlyLogin());
        TrendPage& other = *readOnly.trendPage();
        ASSERT_TRUE(WaitFor([&] { return other.columnList()->count() == 22 && !readOnly.runner().busy(); }));
        done = false;
        QObject::connect(&other, &TrendPage::descriptionSaved, [&](bool ok, const QString& text) {
            saved = ok;
            message = text;
            done = true;
        });
        // A different unit, so an accidental save would show in the check after the block.
        other.saveDescription({"RVF1", "л/с", "", std::nullopt, std::nullopt});
        ASSERT_TRUE(WaitFor([&] { return done; }));
        EXPECT_FALSE(saved);
        EXPECT_TRUE(message.startsWith("Описание не сохранено: ")) << message.toStdString();
        // The refusal is shown in this window's message label as well as emitted.
        EXPECT_EQ(readOnly.messageLabel()->text(), message);
    }
    // The row written earlier is unchanged.
    EXPECT_EQ(db_->Scalar("SELECT Unit FROM signal_info WHERE ColumnName = 'RVF1'"), "м3/ч");
}

TEST_F(ViewerGui, TheMenuRebuildsHourlyRangesAndSaysWhatOrWhyNot)
{
    // Minute rows restored by hand under stale ranges: 10:00 kept wrong, 12:00 kept without rows.
    test::FillMinutes(*db_, "pu1", "TPST_1", "2026-03-01 10:00", 120);
    test::FillMinutes(*db_, "paf_data", "RVF1", "2026-03-01 10:00", 60, 5);
    // Stale ranges: 10:00 with a wrong -500..500, and 12:00, an hour with no rows at all.
    db_->Exec("INSERT INTO trend_hour (TableName, ColumnName, HourMoment, LowValue, HighValue) VALUES "
              "('pu1', 'TPST_1', '2026-03-01 10:00', -500, 500), ('pu1', 'TPST_1', '2026-03-01 12:00', 1, 2)");
    EXPECT_TRUE(HasMenuEntry(*window_, "Перестроить часовые диапазоны..."));
    bool ok = false;
    QString report;
    bool done = false;
    // Hooks any window's report to the shared flags; used for the main window and the read-only
    // one.
    const auto listen = [&](ViewerWindow& window) {
        QObject::connect(&window, &ViewerWindow::hoursRebuilt, [&](bool rebuilt, const QString& text) {
            ok = rebuilt;
            report = text;
            done = true;
        });
    };
    listen(*window_);
    // The period covers 10:00 to the last second of 12:59.
    const TimeRange period{test::Moment("2026-03-01 10:00"), test::Moment("2026-03-01 12:59:59")};
    window_->rebuildHours({"pu1", "paf_data"}, period);
    ASSERT_TRUE(WaitFor([&] { return done; }));
    EXPECT_TRUE(ok) << report.toStdString();
    // Only hours with data count: pu1 has 10:00 and 11:00, paf_data 10:00.
    EXPECT_EQ(report, "Часовые диапазоны перестроены за 2026-03-01 10:00 – 2026-03-01 12:59 (часы с данными): "
                      "pu1 — 2 ч, paf_data — 1 ч");
    EXPECT_EQ(window_->messageLabel()->text(), report);
    // Rows come joined by "|"; 10:00 now holds 0..59, 11:00 holds 60..119, RVF1 holds 5..64, and
    // the empty 12:00 row is gone.
    EXPECT_EQ(db_->Rows("SELECT TableName, HourMoment, LowValue, HighValue FROM trend_hour WHERE ColumnName IN "
                        "('TPST_1', 'RVF1') ORDER BY TableName, HourMoment"),
              (std::vector<std::string>{"paf_data|2026-03-01 10:00:00|5|64", "pu1|2026-03-01 10:00:00|0|59",
                                        "pu1|2026-03-01 11:00:00|60|119"}));

    // The viewer's SELECT-only account may not: told so, and nothing changes.
    db_->Exec("UPDATE trend_hour SET HighValue = 999 WHERE TableName = 'pu1' AND HourMoment = '2026-03-01 10:00'");
    {
        // A fresh window on the SELECT-only account; its start-up reads are awaited first.
        ViewerWindow readOnly(db_->Name(), ReadOnlyLogin());
        ASSERT_TRUE(WaitFor([&] { return !readOnly.runner().busy(); }));
        listen(readOnly);
        done = false;
        // The server refuses the write, and the report names the table and the reason.
        readOnly.rebuildHours({"pu1"}, period);
        ASSERT_TRUE(WaitFor([&] { return done; }));
        EXPECT_FALSE(ok);
        EXPECT_TRUE(report.startsWith("Часовые диапазоны pu1 за 2026-03-01 10:00 – 2026-03-01 12:59 не перестроены: "
                                      "учетной записи не разрешена запись в trend_hour"))
            << report.toStdString();
        EXPECT_EQ(readOnly.messageLabel()->text(), report);
        // Nothing chosen: nothing done, and said.
        done = false;
        // An empty table list is refused before anything is sent.
        readOnly.rebuildHours({}, period);
        ASSERT_TRUE(WaitFor([&] { return done; }));
        EXPECT_FALSE(ok);
        EXPECT_EQ(report, "Часовые диапазоны не перестроены: не выбрана ни одна таблица");
    }
    // The 999 set before the read-only block survives, so nothing was written by the refused
    // rebuild.
    EXPECT_EQ(db_->Scalar("SELECT HighValue FROM trend_hour WHERE TableName = 'pu1' AND HourMoment = "
                          "'2026-03-01 10:00'"),
              "999");
}

TEST_F(ViewerGui, ThePlantsListedAreTheDatabasesTheAccountMayReadThatHoldAPlant)
{
    // Besides the test's own: a second plant, a third the account may not read, and a database
    // that lacks the journal (no plant).
    const std::string own = db_->Name();
    // Three more databases named after the test's own, so tests on other databases are not
    // touched.
    const std::string second = own + "_b", hidden = own + "_c", partial = own + "_d";
    for (const std::string& name : {second, hidden, partial}) {
        // Dropped first, so a leftover from an earlier run does not stop CREATE DATABASE.
        db_->Exec("DROP DATABASE IF EXISTS `" + name + "`");
        db_->Exec("CREATE DATABASE `" + name + "`");
        // Every table of the test's database is copied by definition; the partial one leaves
        // control_log out.
        for (const std::string& table : db_->Rows("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                                  "TABLE_SCHEMA = '" +
                                                  own + "'"))
            if (name != partial || table != "control_log")
                db_->Exec("CREATE TABLE `" + name + "`.`" + table + "` LIKE `" + own + "`.`" + table + "`");
    }
    {
        // The account may read the test's database, the second and the partial one, but not the
        // hidden one.
        ViewerWindow office(own, ReadOnlyLogin({second, partial}));
        // The title ends with the database the window opened.
        EXPECT_TRUE(office.windowTitle().endsWith(QString::fromStdString(" — " + own)))
            << office.windowTitle().toStdString();
        QStringList listed;
        bool done = false;
        QObject::connect(&office, &ViewerWindow::plantsListed, [&](const QStringList& names) {
            listed = names;
            done = true;
        });
        office.listPlants();
        ASSERT_TRUE(WaitFor([&] { return done; }));
        // The test's own and the second: the hidden one cannot be read and the partial one lacks
        // the journal.
        EXPECT_EQ(listed, (QStringList{QString::fromStdString(own), QString::fromStdString(second)}));
        EXPECT_TRUE(HasMenuEntry(office, "Площадка (база данных)..."));
    }
    // The extra databases are dropped again here.
    for (const std::string& name : {second, hidden, partial})
        db_->Exec("DROP DATABASE IF EXISTS `" + name + "`");
}

TEST_F(ViewerGui, AnOlderReadIsNotDrawnOverANewerOneAndTimeFieldsHoldWholeMinutes)
{
    TrendPage& page = *window_->trendPage();
    // "с" and "по" show hh:mm and mean exactly that.
    EXPECT_EQ(page.fromEdit()->dateTime().time().second(), 0);
    EXPECT_EQ(page.toEdit()->dateTime().time().second(), 0);
    EXPECT_EQ(window_->journalPage()->findChildren<QDateTimeEdit*>().first()->dateTime().time().second(), 0);

    test::FillMinutes(*db_, "paf_data", "RVF1", "2026-03-04 10:00", 120, 0);
    ASSERT_TRUE(WaitFor([&] { return page.columnList()->count() == 22 && !window_->runner().busy(); }));
    page.checkColumns({"RVF1"});
    page.fromEdit()->setDateTime(QDateTime(QDate(2026, 3, 4), QTime(10, 0)));
    page.toEdit()->setDateTime(QDateTime(QDate(2026, 3, 4), QTime(11, 59)));
    int draws = 0;
    QObject::connect(&page, &TrendPage::trendShown, [&](bool ok) { draws += ok ? 1 : 0; });
    page.rangeBox()->setCurrentIndex(TrendPage::Custom);
    ASSERT_TRUE(WaitFor([&] { return draws == 1; }));
    // The query thread is busy; a zoom's read queues behind it, then "Показать" behind that.
    bool slept = false;
    // Keeps the query thread busy for a second with a server-side sleep, so the reads that follow
    // queue up behind it.
    window_->runner().run(
        [](Database& db, const std::atomic<bool>&, std::string& error) {
            SqlResult result;
            const SqlStatus status = db.Select("SELECT SLEEP(1)", result);
            error = db.LastError();
            return status;
        },
        [&](const QueryWorker::Outcome&) { slept = true; });
    // The zoom's read is only started after the view settles, hence the wait of twice kSettleMs.
    page.chartView()->zoomAt(0.25, 0.5);
    QTest::qWait(TrendChartView::kSettleMs * 2);
    // If the sleep already ended, the zoom's read was not queued and the order this test needs did
    // not happen.
    ASSERT_FALSE(slept) << "the machine is too slow for this order";
    // Показать is started after the zoom, so its answer is the newer one.
    page.showTrend();
    ASSERT_TRUE(WaitFor([&] { return slept && !window_->runner().busy(); }));
    // The first draw plus Показать's; the zoom's answer arrived but was not drawn.
    EXPECT_EQ(draws, 2) << "the zoom's answer, older than Показать, was drawn too";
    // The range drawn is Показать's full range from 10:00, not the zoom's narrower one.
    EXPECT_EQ(MomentText(page.chartView()->trend().Range.From), "2026-03-04 10:00:00");
}

TEST_F(ViewerGui, NothingDrawnNothingExported)
{
    QueryRunner runner(db_->Name(), test::TestLogin());
    // A page built on its own with the runner; declared after it, so it is destroyed first.
    TrendPage page(runner); // its columns are still being read: no trend yet
    QString message;
    bool ok = true;
    QObject::connect(&page, &TrendPage::exported, [&](bool result, const QString& text) {
        ok = result;
        message = text;
    });
    test::TempFolder folder;
    page.exportCsv(QString::fromStdString(folder.File("none.csv")));
    // The refusal comes at once, so it is checked without waiting.
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "Нет показанного тренда: файл не записан");
    EXPECT_FALSE(std::filesystem::exists(folder.File("none.csv")));
    // A name without an extension gets ".csv"; one with any extension is kept as given.
    EXPECT_EQ(CsvPath("/tmp/report"), "/tmp/report.csv");
    EXPECT_EQ(CsvPath("/tmp/report.txt"), "/tmp/report.txt");
    // Waits for the column read the page started before both go out of scope.
    EXPECT_TRUE(WaitFor([&] { return !runner.busy(); }));
}

TEST_F(ViewerGui, CancelAtStartUpDoesNotLeaveTheHourlySumsEmpty)
{
    // Twenty-four hours of sums for today in VF1.
    db_->Exec("INSERT INTO hoursum (RecMoment, VF1) SELECT CURDATE() + INTERVAL seq HOUR, 10 FROM seq_0_to_23");
    ViewerWindow window(db_->Name(), test::TestLogin());
    // Cancelled right after construction, before the window is shown.
    window.runner().cancel(); // the start-up reads are dropped, as on Отмена with the server down
    ASSERT_TRUE(WaitFor([&] { return !window.runner().busy(); }));
    HourSumsPage& page = *window.hourSumsPage();
    bool shown = false;
    QObject::connect(&page, &HourSumsPage::sumsShown, [&](bool ok) { shown = ok; });
    page.showSums();
    // Показать must still read the columns and the sums after the start-up reads were dropped.
    ASSERT_TRUE(WaitFor([&] { return shown; })) << "Показать did nothing";
    EXPECT_GT(page.columnList()->count(), 0);
    const auto* bars = qobject_cast<QBarSeries*>(page.chartView()->chart()->series().first());
    ASSERT_NE(bars, nullptr);
    // One bar per hour of the day.
    EXPECT_EQ(bars->barSets()[0]->count(), 24);
}

TEST_F(ViewerGui, NegativeAndMissingHourlySumsAreShownAsSuch)
{
    // A balance below 0 in some hours, none in one hour.
    db_->Exec("INSERT INTO hoursum (RecMoment, VFK) SELECT CURDATE() + INTERVAL seq HOUR, IF(seq = 5, NULL, CAST(seq "
              "AS SIGNED) * 10 - 120) "
              "FROM seq_0_to_23");
    // Tab 1 holds the hourly sums.
    window_->tabs()->setCurrentIndex(1);
    HourSumsPage& page = *window_->hourSumsPage();
    ASSERT_TRUE(WaitFor([&] { return page.columnList()->count() > 0; }));
    // Only VFK is ticked, so the scale follows its values alone.
    for (int i = 0; i < page.columnList()->count(); ++i)
        page.columnList()->item(i)->setCheckState(page.columnList()->item(i)->text() == "VFK" ? Qt::Checked
                                                                                              : Qt::Unchecked);
    // Today, the day the rows were written for.
    page.dayEdit()->setDate(QDate::currentDate());
    bool shown = false;
    QObject::connect(&page, &HourSumsPage::sumsShown, [&](bool ok) { shown = ok; });
    page.showSums();
    ASSERT_TRUE(WaitFor([&] { return shown; }));
    const auto* values = qobject_cast<QCategoryAxis*>(page.chartView()->chart()->axes(Qt::Vertical).first());
    ASSERT_NE(values, nullptr);
    // seq * 10 - 120 gives -120 at hour 0 and 110 at hour 23; the CAST makes the value signed so
    // it can go below zero, and the scale must take in both ends.
    EXPECT_LE(values->min(), -120);
    EXPECT_GE(values->max(), 110);
    const auto* hours = qobject_cast<QBarCategoryAxis*>(page.chartView()->chart()->axes(Qt::Horizontal).first());
    ASSERT_NE(hours, nullptr);
    // The hour with NULL is named as missing on the axis rather than shown as a zero bar.
    EXPECT_EQ(hours->at(5), "05 нет");
    EXPECT_EQ(hours->at(6), "06");
    SaveScreenshot(*window_, "viewer-6-balance");
}

TEST_F(ViewerGui, HourlySumsAreBarsPerHour)
{
    // VF1 rises by 10 an hour from 100; VF2 stays at 50.
    db_->Exec("INSERT INTO hoursum (RecMoment, VF1, VF2) SELECT CURDATE() + INTERVAL seq HOUR, 100 + seq * 10, 50 "
              "FROM seq_0_to_23");
    // The last hour of the day before, with 9999, must not appear in today's bars.
    db_->Exec("INSERT INTO hoursum (RecMoment, VF1) VALUES (CURDATE() - INTERVAL 1 HOUR, 9999)"); // the day before
    window_->tabs()->setCurrentIndex(1);
    HourSumsPage& page = *window_->hourSumsPage();
    ASSERT_GT(page.columnList()->count(), 0);
    page.columnList()->item(1)->setCheckState(Qt::Checked); // VF2 beside VF1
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
    // Only today's 24 hours; the row of the day before is not among them.
    ASSERT_EQ(bars->barSets()[0]->count(), 24);
    EXPECT_EQ(bars->barSets()[0]->at(0), 100);
    // 100 + 23 * 10 = 330 in the last hour.
    EXPECT_EQ(bars->barSets()[0]->at(23), 330);
    SaveScreenshot(*window_, "viewer-2-hourly-sums");

    test::TempFolder folder;
    QString message;
    // This export writes at once and reports through its return value and message.
    ASSERT_TRUE(page.exportCsv(QString::fromStdString(folder.File("sums.csv")), message));
    std::ifstream csv(folder.File("sums.csv"));
    std::string header, first;
    std::getline(csv, header);
    std::getline(csv, first);
    EXPECT_EQ(header, "RecMoment;VF1;VF2");
    // The first 10 characters, the date, are skipped since it is today's; the time, then VF1 and
    // VF2 follow.
    EXPECT_EQ(first.substr(10), " 00:00:00;100;50");
}

TEST_F(ViewerGui, JournalPagesAndFilter)
{
    // 450 rows a minute apart; every fifth, seq 0, 5, ... 445, is an error, 90 in all.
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
    // A page holds 200 rows.
    ASSERT_EQ(table->rowCount(), 200);
    EXPECT_EQ(table->item(0, 5)->text(), "Нет связи с ПУФ, попытка 0"); // newest first
    EXPECT_FALSE(page.newerButton()->isEnabled());
    EXPECT_TRUE(page.olderButton()->isEnabled());
    SaveScreenshot(*window_, "viewer-3-journal");

    // The second page starts at the row 200 minutes old.
    page.older();
    ASSERT_TRUE(WaitFor([&] { return pages == 2; }));
    EXPECT_EQ(table->item(0, 5)->text(), "Нет связи с ПУФ, попытка 200");
    page.older();
    ASSERT_TRUE(WaitFor([&] { return pages == 3; }));
    // The third page holds the last 450 - 400 = 50 rows, and nothing is older.
    EXPECT_EQ(table->rowCount(), 50);
    EXPECT_FALSE(page.olderButton()->isEnabled());
    // Back to the second page.
    page.newer();
    ASSERT_TRUE(WaitFor([&] { return pages == 4; }));
    EXPECT_EQ(table->item(0, 5)->text(), "Нет связи с ПУФ, попытка 200");

    page.textEdit()->setText("связи");
    page.kindEdit()->setText("Ошибка");
    // Both filters keep the 90 error rows, which fit on one page.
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
    EXPECT_EQ(lines, 1 + 90); // the filter's rows, not just the page
}

TEST_F(ViewerGui, ALongQueryShowsProgressAndCancels)
{
    bool finished = false;
    bool cancelled = false;
    // A ten-minute sleep on the server stands for a long query.
    window_->runner().run(
        [](Database& db, const std::atomic<bool>&, std::string& error) {
            SqlResult result;
            const SqlStatus status = db.Select("SELECT SLEEP(600)", result);
            error = db.LastError();
            return status;
        },
        [&](const QueryWorker::Outcome& outcome) {
            finished = true;
            cancelled = outcome.Cancelled;
        });
    ASSERT_TRUE(WaitFor([&] { return window_->progressBar()->isVisible() && window_->cancelButton()->isVisible(); }));
    // Waits until the server runs the query, so the cancel hits a running statement and not one
    // still queued.
    ASSERT_TRUE(WaitFor([&] {
        return db_->Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT SLEEP(600)'") ==
               std::optional<std::string>("1");
    }));
    // A real click on the button, as a user would press it.
    QTest::mouseClick(window_->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return finished; })) << "the query was not stopped";
    // The outcome reports the cancel, and the busy indicator is hidden again.
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(window_->progressBar()->isVisible());
    EXPECT_EQ(window_->messageLabel()->text(), "Запрос отменен");
}

TEST(ViewerGuiOffline, ALostServerIsShownClearly)
{
    ViewerLogin login = test::TestLogin();
    // Port 1 on the loopback, where the test expects no server to answer.
    login.HostName = "127.0.0.1:1";
    ViewerWindow window("orvex_viewer_offline", login);
    window.show();
    // The message tells of the lost connection and of a retry; the progress bar stays up
    // meanwhile.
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
        // The program writes a marker file when run; the file is closed at the end of this block,
        // before it is made executable.
        std::ofstream script(folder.File("ORVEXVIEW"));
        script << "#!/bin/sh\necho started > '" << started << "'\n";
    }
    // Owner read, write and execute, so the script can be started.
    std::filesystem::permissions(folder.File("ORVEXVIEW"), std::filesystem::perms::owner_all);
    // The service looks for the viewer in this folder; reset at the end so later tests do not look
    // in a removed one.
    SetProgramFolder(folder.Path());
    TEventFIFO events{400};
    ServiceMain main(DefaultClock(), "orvex_none", folder.Path(), events);
    TFormMain form(main);
    // The tray icon's context menu holds the entry that starts the viewer.
    QMenu* menu = form.TrayIcon1->contextMenu();
    ASSERT_NE(menu, nullptr);
    QAction* open = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "Просмотр данных")
            open = action;
    ASSERT_NE(open, nullptr);
    open->trigger();
    // The viewer is started detached, so only the marker file shows that it ran.
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(started); }))
        << "ORVEXVIEW beside the service was not started";
    SetProgramFolder("");
}

} // namespace
} // namespace orvex

int main(int argc, char** argv)
{
    // A zone with summer time: the trends must not move by an hour after its change.
    setenv("TZ", "Europe/Berlin", 1);
    // The C library reads TZ now, before Qt starts and before any time is converted.
    tzset();
    // Built before any widget; the tests' windows all need it.
    QApplication app(argc, argv);
    // Russian number formats apply to every locale built from here on, which the "," checks above
    // rely on.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); // the plant's PCs: "," as decimal mark
    ::testing::InitGoogleTest(&argc, argv);
    // Runs the suites through the project's own runner rather than RUN_ALL_TESTS directly.
    return orvex::test::RunAllTests();
}
