#include "HourSumsPage.h"

#include "CsvWriter.h"
#include "PageParts.h"
#include "RecordRows.h"
#include "RecordTables.h"
#include "SqlFields.h"
#include "ViewerTime.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QFormLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QValueAxis>

#include <fstream>

namespace orvex {

namespace {

constexpr const char* kFirstSum = "VF1";

// "hh" for one day, "dd.MM hh" for several, from the stored "yyyy-mm-dd hh:nn:ss".
QString HourLabel(const std::string& moment, bool oneDay)
{
    if (moment.size() < 13)
        return QString::fromStdString(moment);
    const QString hour = QString::fromStdString(moment.substr(11, 2));
    if (oneDay)
        return hour;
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
        if (!path.isEmpty() && !exportCsv(path, message))
            QMessageBox::warning(this, QStringLiteral("Экспорт CSV"), message);
    });
}

void HourSumsPage::loadColumns()
{
    auto names = std::make_shared<std::vector<std::string>>();
    runner_.run([names](Database& db, const std::atomic<bool>&, std::string& error) {
        return ReadTableColumns(db, kHourSumTable, *names, error);
    }, [this, names](const QueryWorker::Outcome& outcome) {
        if (outcome.Status != SqlStatus::Ok)
            return;
        FillCheckList(columns_, *names, [](const std::string& name) { return name == kFirstSum; });
        emit columnsLoaded();
    });
}

void HourSumsPage::showSums()
{
    RecordRequest request;
    request.Table = kHourSumTable;
    request.Columns = CheckedNames(columns_);
    if (request.Columns.empty())
        return;
    const QDateTime from(day_->date(), QTime(0, 0));
    request.Range = {FromQDateTime(from), FromQDateTime(from.addDays(days_->value()).addSecs(-1))};
    auto rows = std::make_shared<SqlResult>();
    runner_.run([request, rows](Database& db, const std::atomic<bool>&, std::string& error) {
        return ReadRecordRows(db, request, *rows, error);
    }, [this, rows](const QueryWorker::Outcome& outcome) {
        const bool ok = outcome.Status == SqlStatus::Ok;
        if (ok) {
            shown_ = std::move(*rows);
            showRows();
        }
        emit sumsShown(ok);
    });
}

void HourSumsPage::showRows()
{
    QChart* chart = chart_->chart();
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    auto* series = new QBarSeries;
    QStringList hours;
    const bool oneDay = days_->value() == 1;
    for (const auto& row : shown_.Rows)
        hours << HourLabel(row[0].value_or(""), oneDay);
    double high = 0;
    for (size_t column = 1; column < shown_.Columns.size(); ++column) {
        auto* set = new QBarSet(QString::fromStdString(shown_.Columns[column]));
        for (const auto& row : shown_.Rows) {
            double value = 0;
            FieldToNumber(row[column], value);  // a missing sum shows as no bar
            *set << value;
            high = std::max(high, value);
        }
        series->append(set);
    }
    chart->addSeries(series);
    auto* hourAxis = new QBarCategoryAxis;
    hourAxis->append(hours);
    hourAxis->setTruncateLabels(false);  // "07" fits, though Qt Charts would cut it to "..."
    if (!oneDay)
        hourAxis->setLabelsAngle(-90);
    auto* valueAxis = new QValueAxis;
    valueAxis->setRange(0, high > 0 ? high * 1.05 : 1);
    chart->addAxis(hourAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);
    series->attachAxis(hourAxis);
    series->attachAxis(valueAxis);
}

bool HourSumsPage::exportCsv(const QString& path, QString& message) const
{
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    std::vector<std::string> header;
    for (const auto& column : shown_.Columns)
        header.push_back(CsvText(column));
    WriteCsvLine(out, header);
    WriteRecordCsvRows(out, shown_);
    out.close();
    if (!out) {
        message = QStringLiteral("Не удалось записать ") + path;
        return false;
    }
    return true;
}

} // namespace orvex
