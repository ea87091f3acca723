#include "TrendPage.h"

#include "PageParts.h"
#include "RecordExport.h"
#include "RecordTables.h"
#include "TrendChartView.h"
#include "ViewerTime.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

namespace orvex {

TrendPage::TrendPage(QueryRunner& runner, QWidget* parent) : QWidget(parent), runner_(runner)
{
    createControls();
    liveTimer_ = new QTimer(this);
    liveTimer_->setInterval(kLiveRefreshMs);
    connect(liveTimer_, &QTimer::timeout, this, [this] {
        if (live() && !runner_.busy())
            showTrend();
    });
    liveTimer_->start();
    loadColumns();
}

void TrendPage::createControls()
{
    unit_ = new QComboBox;
    for (const auto& unit : RecordUnits())
        unit_->addItem(QString::fromStdString(unit.Caption), QString::fromStdString(unit.Table));
    columns_ = new QListWidget;
    range_ = new QComboBox;
    range_->addItems({QStringLiteral("Последний час"), QStringLiteral("Смена (8 ч)"), QStringLiteral("Сутки"),
                      QStringLiteral("Неделя"), QStringLiteral("Произвольный")});
    const QDateTime now = QDateTime::currentDateTime();
    from_ = new QDateTimeEdit(now.addDays(-1));
    to_ = new QDateTimeEdit(now);
    for (QDateTimeEdit* edit : {from_, to_}) {
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy hh:mm"));
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
    }
    show_ = new QPushButton(QStringLiteral("Показать"));
    export_ = new QPushButton(QStringLiteral("Экспорт CSV..."));
    chart_ = new TrendChartView;

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Пульт"), unit_);
    form->addRow(QStringLiteral("Интервал"), range_);
    form->addRow(QStringLiteral("с"), from_);
    form->addRow(QStringLiteral("по"), to_);
    LayOutChartPage(this, form, QStringLiteral("Сигналы"), columns_, show_, export_, chart_);

    connect(unit_, &QComboBox::currentIndexChanged, this, [this] { loadColumns(); });
    connect(range_, &QComboBox::currentIndexChanged, this, [this] { rangeChosen(); });
    connect(show_, &QPushButton::clicked, this, [this] { showTrend(); });
    connect(export_, &QPushButton::clicked, this, [this] {
        if (const QString path = AskCsvPath(this); !path.isEmpty())
            exportCsv(path);
    });
    connect(chart_, &TrendChartView::rangeRequested, this, [this](const TimeRange& range) {
        zoomed_ = true;
        readTrend(range);
    });
}

std::string TrendPage::table() const
{
    return unit_->currentData().toString().toStdString();
}

bool TrendPage::live() const
{
    return range_->currentIndex() == LastHour && !zoomed_;
}

void TrendPage::loadColumns()
{
    columns_->clear();
    auto names = std::make_shared<std::vector<std::string>>();
    const std::string table = this->table();
    runner_.run([names, table](Database& db, const std::atomic<bool>&, std::string& error) {
        return ReadTableColumns(db, table, *names, error);
    }, [this, names](const QueryWorker::Outcome& outcome) {
        if (outcome.Status != SqlStatus::Ok)
            return;
        // The first column is shown at once; the operator adds others.
        const std::string first = names->empty() ? std::string() : names->front();
        FillCheckList(columns_, *names, [&first](const std::string& name) { return name == first; });
        emit columnsLoaded();
        showTrend();
    });
}

void TrendPage::checkColumns(const QStringList& names)
{
    for (int i = 0; i < columns_->count(); ++i) {
        QListWidgetItem* item = columns_->item(i);
        item->setCheckState(names.contains(item->text(), Qt::CaseInsensitive) ? Qt::Checked : Qt::Unchecked);
    }
}

std::vector<std::string> TrendPage::checkedColumns() const
{
    return CheckedNames(columns_);
}

void TrendPage::rangeChosen()
{
    const bool custom = range_->currentIndex() == Custom;
    from_->setEnabled(custom);
    to_->setEnabled(custom);
    showTrend();
}

TimeRange TrendPage::chosenRange() const
{
    const TDateTime now = FromQDateTime(QDateTime::currentDateTime());
    switch (range_->currentIndex()) {
    case LastHour: return PresetRange(RangePreset::LastHour, now);
    case Shift: return PresetRange(RangePreset::Shift, now);
    case Day: return PresetRange(RangePreset::Day, now);
    case Week: return PresetRange(RangePreset::Week, now);
    default: return {FromQDateTime(from_->dateTime()), FromQDateTime(to_->dateTime())};
    }
}

void TrendPage::showTrend()
{
    zoomed_ = false;
    readTrend(chosenRange());
}

void TrendPage::readTrend(const TimeRange& range)
{
    TrendRequest request{table(), checkedColumns(), range, chart_->bucketsWanted()};
    if (request.Columns.empty())
        return;
    shown_ = range;
    auto trend = std::make_shared<TrendData>();
    runner_.run([request, trend](Database& db, const std::atomic<bool>&, std::string& error) {
        return ReadTrend(db, request, *trend, error);
    }, [this, trend](const QueryWorker::Outcome& outcome) {
        const bool ok = outcome.Status == SqlStatus::Ok;
        if (ok)
            chart_->setTrend(*trend);
        emit trendShown(ok);
    });
}

void TrendPage::exportCsv(const QString& path)
{
    const RecordRequest request{table(), checkedColumns(), shown_};
    RunCsvExport(runner_, path, [request](Database& db, std::ostream& out, const std::atomic<bool>& cancelled,
                                          std::string& error) {
        return ExportRecordsCsv(db, request, out, error, &cancelled);
    }, [this](bool ok, const QString& message) { emit exported(ok, message); });
}

} // namespace orvex
