/*
 * Shows the hoursum table as a bar chart, with one bar set per checked column and one category per
 * hour of the chosen days. The constructor builds the controls and starts reading the column list.
 * showSums reads the rows on the query runner, keeps them in shown_ and redraws the chart through
 * showRows; exportCsv writes shown_ as it stands. In each query the first lambda fills a
 * shared_ptr and the result lambda reads it afterwards.
 */
#include "HourSumsPage.h"

#include "ChartModel.h"
#include "CsvWriter.h"
#include "PageParts.h"
#include "RecordRows.h"
#include "RecordTables.h"
#include "SqlFields.h"
#include "ViewerTime.h"
#include "WholeFile.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QFormLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <optional>

namespace orvex {

namespace {

// The only column checked when the list is filled.
constexpr const char* kFirstSum = "VF1";

// "hh" for one day, "dd.MM hh" for several, from the stored "yyyy-mm-dd hh:nn:ss".
QString HourLabel(const std::string& moment, bool oneDay)
{
    // A moment shorter than "yyyy-mm-dd hh" (13 characters) has no hour to cut out, so it is shown
    // as stored.
    if (moment.size() < 13)
        return QString::fromStdString(moment);
    const QString hour = QString::fromStdString(moment.substr(11, 2));
    if (oneDay)
        return hour;
    // Characters 8-9 are the day and 5-6 the month: a moment on day 05 of month 03 at hour 07
    // gives "05.03 07".
    return QString::fromStdString(moment.substr(8, 2) + "." + moment.substr(5, 2) + " ") + hour;
}

} // namespace

HourSumsPage::HourSumsPage(QueryRunner& runner, QWidget* parent) : QWidget(parent), runner_(runner)
{
    createControls();
    loadColumns();
}

void HourSumsPage::createControls()
{
    day_ = new QDateEdit(QDate::currentDate());
    day_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    day_->setCalendarPopup(true);
    days_ = new QSpinBox;
    days_->setRange(1, kMaxDays);
    columns_ = new QListWidget;
    show_ = new QPushButton(QStringLiteral("Показать"));
    export_ = new QPushButton(QStringLiteral("Экспорт CSV..."));
    chart_ = new QChartView(new QChart);
    chart_->chart()->legend()->setAlignment(Qt::AlignBottom);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("С дня"), day_);
    form->addRow(QStringLiteral("Дней"), days_);
    LayOutChartPage(this, form, QStringLiteral("Суммы"), columns_, show_, export_, chart_);

    connect(show_, &QPushButton::clicked, this, [this] { showSums(); });
    connect(export_, &QPushButton::clicked, this, [this] {
        const QString path = AskCsvPath(this);
        QString message;
        // An empty path means the dialog was cancelled, so nothing is written and no warning is
        // shown.
        if (!path.isEmpty() && !exportCsv(path, message))
            QMessageBox::warning(this, QStringLiteral("Экспорт CSV"), message);
    });
}

void HourSumsPage::loadColumns(bool thenShow)
{
    // Shared by both lambdas: the query fills it and the result lambda reads it afterwards.
    auto names = std::make_shared<std::vector<std::string>>();
    runner_.run([names](Database& db, const std::atomic<bool>&,
                        std::string& error) { return ReadTableColumns(db, kHourSumTable, *names, error); },
                [this, names, thenShow](const QueryWorker::Outcome& outcome) {
                    // After a failed read the list stays as it was and columnsLoaded is not
                    // emitted.
                    if (outcome.Status != SqlStatus::Ok)
                        return;
                    // Refilling replaces the list, so earlier checks are lost and only kFirstSum
                    // starts checked.
                    FillCheckList(columns_, *names, [](const std::string& name) { return name == kFirstSum; });
                    emit columnsLoaded();
                    if (thenShow)
                        showSums();
                });
}

void HourSumsPage::showSums()
{
    if (columns_->count() == 0) {
        // The list was never read (Отмена at start-up, or no server then): read it now.
        loadColumns(true);
        return;
    }
    RecordRequest request;
    request.Table = kHourSumTable;
    request.Columns = CheckedNames(columns_);
    // With no column checked nothing is read and sumsShown is not emitted.
    if (request.Columns.empty())
        return;
    const QDateTime from(day_->date(), QTime(0, 0));
    // The range runs from midnight of the first day to one second before midnight after the last
    // day: with 2 days, from 00:00:00 of the first day to 23:59:59 of the second.
    request.Range = {FromQDateTime(from), FromQDateTime(from.addDays(days_->value()).addSecs(-1))};
    auto rows = std::make_shared<SqlResult>();
    runner_.run([request, rows](Database& db, const std::atomic<bool>&,
                                std::string& error) { return ReadRecordRows(db, request, *rows, error); },
                [this, rows](const QueryWorker::Outcome& outcome) {
                    const bool ok = outcome.Status == SqlStatus::Ok;
                    if (ok) {
                        // Only a good read replaces shown_, so after a failure both the chart and
                        // an export keep the earlier rows.
                        shown_ = std::move(*rows);
                        showRows();
                    }
                    emit sumsShown(ok);
                });
}

void HourSumsPage::showRows()
{
    QChart* chart = chart_->chart();
    // removeAllSeries deletes the old series, but removeAxis only hands the axis back, so each
    // axis is deleted here.
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    auto* series = new QBarSeries;
    const bool oneDay = days_->value() == 1;
    std::optional<ValueRange> valueRange;
    // One flag per hour row, set when any column of that hour has no number.
    std::vector<bool> missing(shown_.Rows.size(), false);
    // Column 0 holds the moment of the hour; the sums start at column 1.
    for (size_t column = 1; column < shown_.Columns.size(); ++column) {
        auto* set = new QBarSet(QString::fromStdString(shown_.Columns[column]));
        for (size_t r = 0; r < shown_.Rows.size(); ++r) {
            double value = 0;
            if (!FieldToNumber(shown_.Rows[r][column], value)) {
                // No bar, and the hour is marked: a missing sum is not a zero one.
                missing[r] = true;
                *set << 0;
                continue;
            }
            *set << value;
            // Only numbers that converted widen the range, so when every sum is missing,
            // valueRange reaches AxisRange empty.
            valueRange = valueRange ? ValueRange{std::min(valueRange->Low, value), std::max(valueRange->High, value)}
                                    : ValueRange{value, value};
        }
        series->append(set);
    }
    QStringList hours;
    for (size_t r = 0; r < shown_.Rows.size(); ++r)
        hours << HourLabel(shown_.Rows[r][0].value_or(""), oneDay) + (missing[r] ? QStringLiteral(" нет") : QString());
    chart->addSeries(series);
    auto* hourAxis = new QBarCategoryAxis;
    hourAxis->append(hours);
    hourAxis->setTruncateLabels(false); // "07" fits, though Qt Charts would cut it to "..."
    // Labels turn vertical when they get longer: "dd.MM hh" over several days, or a " нет" mark on
    // any hour.
    if (!oneDay || std::count(missing.begin(), missing.end(), true) > 0)
        hourAxis->setLabelsAngle(-90);
    // Balances (VFK, GFK) go below 0: the axis reaches both ways and always holds 0.
    constexpr int kValueTicks = 8;
    const ValueRange range = AxisRange(valueRange, kValueTicks, true);
    // A category axis with labels placed on the values lets each tick carry TickText's number in
    // the locale's decimal mark.
    auto* valueAxis = new QCategoryAxis;
    valueAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    valueAxis->setRange(range.Low, range.High);
    valueAxis->setStartValue(range.Low);
    const ValueTicks ticks = NiceTicks(range, kValueTicks);
    const char mark = LocaleDecimalMark();
    for (const double v : ticks.Values)
        valueAxis->append(QString::fromStdString(TickText(v, ticks.Decimals, mark)), v);
    chart->addAxis(hourAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);
    // The series is attached only after both axes have been added to the chart.
    series->attachAxis(hourAxis);
    series->attachAxis(valueAxis);
}

bool HourSumsPage::exportCsv(const QString& path, QString& message) const
{
    std::string error;
    // The writer ignores its error argument and always returns Ok, so only an open, write or
    // rename failure makes WriteWholeFile fail.
    const SqlStatus status = WriteWholeFile(
        path.toStdString(),
        [this](std::ostream& out, std::string&) {
            std::vector<std::string> header;
            for (const auto& column : shown_.Columns)
                header.push_back(CsvText(column));
            WriteCsvLine(out, header);
            WriteRecordCsvRows(out, shown_);
            return SqlStatus::Ok;
        },
        error);
    if (status != SqlStatus::Ok) {
        message = QStringLiteral("Не удалось записать ") + path + QStringLiteral(": ") + QString::fromStdString(error);
        return false;
    }
    return true;
}

} // namespace orvex
