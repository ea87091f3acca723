// Trends as the viewer draws them, against paf_data holding one row per minute for 240 days
// up to now and trend_hour kept for those days up to the hour before the current one, as the
// service keeps it: a day, a month and a year (525 600 minutes, of which 240 days hold rows)
// of one column, read as min/max buckets for a plot 1600 pixels wide and drawn offscreen.
//   BM_TrendQuery/DAYS          the reading of the buckets (what a zoom or pan waits for);
//                               a day and a month have buckets under an hour: minute rows
//   BM_TrendQueryMinuteRows/DAYS the same with trend_hour empty: the minute rows alone
//   BM_TrendDraw/DAYS           handing the buckets to the chart and painting it (the redraw)
//   BM_PanRedraw                a year of three signals from two units (paf_data RVF1, RVF2
//                               and pu1 TPST_1) after a pan: the new buckets handed to the
//                               chart and painted; the query is BM_PanQuery, apart
//   BM_CursorReadout            the hairline and read-out of those three at a mouse position,
//                               painted
// Counters: buckets and points held, bytes held by the trend (core data + chart points), and
// the growth of the process's peak resident memory over the run.
// Run with ORVEX_TEST_DB_HOST set (scripts/mariadb-local).

#include "Database.h"
#include "RecordTables.h"
#include "TrendHours.h"
#include "TestDatabase.h"
#include "TrendChartView.h"
#include "TrendQuery.h"
#include "ViewerTime.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChart>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

namespace orvex {
namespace {

constexpr int kDays = 240;
constexpr int kMinutesPerDay = 1440;
constexpr int kPlotWidth = 1600;
constexpr int kViewWidth = 1700;
constexpr int kViewHeight = 600;
constexpr double kHour = 1.0 / 24;

// The process's peak resident memory (VmHWM) in kB.
long PeakResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

struct Fixture {
    std::unique_ptr<test::TestDatabase> db;
    std::unique_ptr<Database> conn;
    std::string error;
    bool keptHours = true;

    bool Ready()
    {
        if (conn)
            return true;
        db = std::make_unique<test::TestDatabase>("bench_view");
        if (!db->Available()) {
            error = "no test database: " + db->Error();
            return false;
        }
        conn = std::make_unique<Database>(db->Name());
        conn->Params = {"HostName=" + test::TestDatabase::Host(), "Database=" + db->Name(),
                        "User_Name=" + test::TestDatabase::User(), "Password=" + test::TestDatabase::Password()};
        std::vector<std::string> valueColumns;
        if (!conn->Open())
            error = conn->LastError();
        else if (ReadTableColumns(*conn, "paf_data", valueColumns, error) == SqlStatus::Ok)
            error.clear();
        if (!error.empty()) {
            conn.reset();
            return false;
        }
        // Every column filled, so rows are as wide as the service's; RVF1 moves like a level.
        std::string columns = "RecMoment";
        std::string values = "DATE_FORMAT(NOW(), '%Y-%m-%d %H:%i') - INTERVAL seq MINUTE";
        for (const std::string& column : valueColumns) {
            columns += ", " + column;
            values += column == "RVF1" ? ", 50 + 20 * SIN(seq / 90) + (seq % 17)" : ", seq % 1000";
        }
        db->Exec("INSERT INTO paf_data (" + columns + ") SELECT " + values + " FROM seq_0_to_" +
                 std::to_string(kDays * kMinutesPerDay - 1));
        KeepHours(valueColumns);
        // A second unit: the conveyor scales' first belt, as in the chart of two units.
        db->Exec(
            "INSERT INTO pu1 (RecMoment, TPST_1) SELECT DATE_FORMAT(NOW(), '%Y-%m-%d %H:%i') - INTERVAL seq MINUTE, "
            "200 + 80 * COS(seq / 300) FROM seq_0_to_" +
            std::to_string(kDays * kMinutesPerDay - 1));
        const TDateTime now = FromQDateTime(QDateTime::currentDateTime());
        for (TDateTime day = now - kDays; day < now - kHour; day += 1)
            db->Exec(TrendHoursStatement("pu1", {"TPST_1"}, day, std::min(day + 23 * kHour, now - kHour)));
        db->Exec("CREATE TABLE trend_hour_off LIKE trend_hour");
        return true;
    }

    // trend_hour for every column, a day per statement, up to the hour before the current one.
    void KeepHours(const std::vector<std::string>& columns)
    {
        const TDateTime now = FromQDateTime(QDateTime::currentDateTime());
        for (TDateTime day = now - kDays; day < now - kHour; day += 1)
            db->Exec(TrendHoursStatement("paf_data", columns, day, std::min(day + 23 * kHour, now - kHour)));
    }

    // Puts the kept trend_hour or an empty one in place.
    void UseKeptHours(bool use)
    {
        if (use != keptHours)
            db->Exec("RENAME TABLE trend_hour TO trend_hour_swap, trend_hour_off TO trend_hour, "
                     "trend_hour_swap TO trend_hour_off");
        keptHours = use;
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// The shared fixture, or nullptr with the benchmark skipped when there is no database.
Fixture* ReadyFixture(benchmark::State& state)
{
    Fixture& f = Shared();
    if (f.Ready())
        return &f;
    state.SkipWithError(f.error.c_str());
    return nullptr;
}

TrendRequest RequestOfDays(int days)
{
    const TDateTime now = FromQDateTime(QDateTime::currentDateTime());
    return {"paf_data", {"RVF1"}, {now - days, now}, kPlotWidth};
}

void ReadTrends(benchmark::State& state, bool keptHours)
{
    Fixture* shared = ReadyFixture(state);
    if (shared == nullptr)
        return;
    Fixture& f = *shared;
    f.UseKeptHours(keptHours);
    const long peakBefore = PeakResidentKb();
    const TrendRequest request = RequestOfDays(static_cast<int>(state.range(0)));
    TrendData data;
    for (auto _ : state) {
        std::string error;
        if (ReadTrend(*f.conn, request, data, error) != SqlStatus::Ok) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    f.UseKeptHours(true);
    const auto points = data.Series.empty() ? 0 : data.Series[0].Points.size();
    state.counters["buckets"] = static_cast<double>(points);
    state.counters["bucket_s"] = static_cast<double>(data.BucketSeconds);
    state.counters["trend_bytes"] = static_cast<double>(points * sizeof(TrendPoint));
    state.counters["peak_rss_growth_kB"] = static_cast<double>(PeakResidentKb() - peakBefore);
}

void BM_TrendQuery(benchmark::State& state)
{
    ReadTrends(state, true);
}

void BM_TrendQueryMinuteRows(benchmark::State& state)
{
    ReadTrends(state, false);
}

void BM_TrendDraw(benchmark::State& state)
{
    Fixture* shared = ReadyFixture(state);
    if (shared == nullptr)
        return;
    Fixture& f = *shared;
    TrendData data;
    std::string error;
    if (ReadTrend(*f.conn, RequestOfDays(static_cast<int>(state.range(0))), data, error) != SqlStatus::Ok) {
        state.SkipWithError(error.c_str());
        return;
    }
    const long peakBefore = PeakResidentKb();
    TrendChartView view;
    view.resize(kViewWidth, kViewHeight);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view.setTrend(data);
        QPainter painter(&image);
        view.render(&painter);
    }
    state.counters["points"] = view.pointCount();
    state.counters["held_bytes"] =
        static_cast<double>(view.pointCount() * sizeof(QPointF) + data.Series[0].Points.size() * sizeof(TrendPoint));
    state.counters["peak_rss_growth_kB"] = static_cast<double>(PeakResidentKb() - peakBefore);
}

// A year of RVF1 and RVF2 of paf_data and TPST_1 of pu1, shifted by shiftDays (a pan), as
// one trend: what the chart is given once both units' buckets are read.
bool ReadYearOfTwoUnits(Fixture& f, int shiftDays, TrendData& data, std::string& error)
{
    const TrendRequest year = RequestOfDays(365);
    const TimeRange range{year.Range.From - shiftDays, year.Range.To - shiftDays};
    return ReadTrendSignals(*f.conn, {{"paf_data", "RVF1"}, {"paf_data", "RVF2"}, {"pu1", "TPST_1"}}, range,
                            year.Buckets, data, error) == SqlStatus::Ok;
}

void BM_PanQuery(benchmark::State& state)
{
    Fixture* shared = ReadyFixture(state);
    if (shared == nullptr)
        return;
    Fixture& f = *shared;
    TrendData data;
    std::string error;
    for (auto _ : state)
        if (!ReadYearOfTwoUnits(f, 7, data, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
}

void BM_PanRedraw(benchmark::State& state)
{
    Fixture* shared = ReadyFixture(state);
    if (shared == nullptr)
        return;
    Fixture& f = *shared;
    TrendData before;
    TrendData after;
    std::string error;
    if (!ReadYearOfTwoUnits(f, 0, before, error) || !ReadYearOfTwoUnits(f, 7, after, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    TrendChartView view;
    view.resize(kViewWidth, kViewHeight);
    view.setTrend(before);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    bool flip = false;
    for (auto _ : state) {
        view.setTrend(flip ? before : after);
        flip = !flip;
        QPainter painter(&image);
        view.render(&painter);
    }
    state.counters["points"] = view.pointCount();
    state.counters["series"] = static_cast<double>(view.chart()->series().size());
}

void BM_CursorReadout(benchmark::State& state)
{
    Fixture* shared = ReadyFixture(state);
    if (shared == nullptr)
        return;
    Fixture& f = *shared;
    TrendData data;
    std::string error;
    if (!ReadYearOfTwoUnits(f, 0, data, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    TrendChartView view;
    view.resize(kViewWidth, kViewHeight);
    view.setTrend(data);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        view.render(&painter); // lays the plot out
    }
    const double from = static_cast<double>(MomentSeconds(data.Range.From));
    const double span = static_cast<double>(MomentSeconds(data.Range.To)) - from;
    int step = 0;
    QString text;
    for (auto _ : state) {
        text = view.showCursorAt(from + span * (0.1 + 0.8 * ((step++ % 97) / 97.0)));
        QPainter painter(&image);
        view.render(&painter);
    }
    state.counters["readout_lines"] = static_cast<double>(text.count(QChar('\n')) + 1);
}

// A day, a month, a year.
BENCHMARK(BM_TrendQuery)->Arg(1)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_TrendQueryMinuteRows)->Arg(365)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_TrendDraw)->Arg(1)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PanQuery)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PanRedraw)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_CursorReadout)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

} // namespace
} // namespace orvex

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
