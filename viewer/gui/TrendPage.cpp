#include "TrendPage.h"

#include "RecordExport.h"
#include "RecordTables.h"
#include "TrendChartView.h"
#include "ViewerTime.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <fstream>

namespace orvex {

namespace {

constexpr int kControlsWidth = 260;

QStringList Captions(const std::vector<std::string>& names)
{
    QStringList list;
    for (const auto& name : names)
        list << QString::fromStdString(name);
    return list;
}

} // namespace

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
    auto* controls = new QVBoxLayout;
    controls->addLayout(form);
    controls->addWidget(new QLabel(QStringLiteral("Сигналы")));
    controls->addWidget(columns_, 1);
    controls->addWidget(show_);
    controls->addWidget(export_);
    auto* panel = new QWidget;
    panel->setLayout(controls);
    panel->setFixedWidth(kControlsWidth);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(panel);
    layout->addWidget(chart_, 1);

    connect(unit_, &QComboBox::currentIndexChanged, this, [this] { loadColumns(); });
    connect(range_, &QComboBox::currentIndexChanged, this, [this] { rangeChosen(); });
    connect(show_, &QPushButton::clicked, this, [this] { showTrend(); });
    connect(export_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт CSV"), QString(),
                                                          QStringLiteral("CSV (*.csv)"));
        if (!path.isEmpty())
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
        for (const QString& name : Captions(*names)) {
            auto* item = new QListWidgetItem(name, columns_);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(columns_->count() == 1 ? Qt::Checked : Qt::Unchecked);
        }
        emit columnsLoaded();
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
    std::vector<std::string> names;
    for (int i = 0; i < columns_->count(); ++i)
        if (columns_->item(i)->checkState() == Qt::Checked)
            names.push_back(columns_->item(i)->text().toStdString());
    return names;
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
    auto data = std::make_shared<TrendData>();
    runner_.run([request, data](Database& db, const std::atomic<bool>&, std::string& error) {
        return ReadTrend(db, request, *data, error);
    }, [this, data](const QueryWorker::Outcome& outcome) {
        const bool ok = outcome.Status == SqlStatus::Ok;
        if (ok)
            chart_->setTrend(*data);
        emit trendShown(ok);
    });
}

void TrendPage::exportCsv(const QString& path)
{
    const RecordRequest request{table(), checkedColumns(), shown_};
    const std::string file = path.toStdString();
    runner_.run([request, file](Database& db, const std::atomic<bool>& cancelled, std::string& error) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "Не удалось создать файл " + file;
            return SqlStatus::Failed;
        }
        return ExportRecordsCsv(db, request, out, error, &cancelled);
    }, [this, path](const QueryWorker::Outcome& outcome) {
        const bool ok = outcome.Status == SqlStatus::Ok && !outcome.Cancelled;
        emit exported(ok, ok ? QStringLiteral("Сохранено: ") + path : QString::fromStdString(outcome.Error));
    });
}

} // namespace orvex
