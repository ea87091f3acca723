/*
 * Runs the trend page: the operator picks a unit, its columns and a range, and readTrend reads the
 * chosen signals on the QueryRunner's worker for TrendChartView. Each job fills shared_ptr buffers
 * on the worker. Its GUI-side callback then checks that the answer still fits the page (the unit
 * shown now, or readNumber_ for the latest read) and drops it otherwise. kept_ holds pinned
 * signals of other units, which every read adds to the checked columns. infos_ caches descriptions
 * per table for captions, tooltips and scales. drawn_ records the last good read for CSV export,
 * and a file's view waits in pendingView_ until its columns are listed.
 */
#include "TrendPage.h"

#include "PageParts.h"
#include "RecordExport.h"
#include "RecordTables.h"
#include "JournalQuery.h"
#include "TrendChartView.h"
#include "ViewerTime.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QListWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>

namespace orvex {

TrendPage::TrendPage(QueryRunner& runner, QWidget* parent) : QWidget(parent), runner_(runner)
{
    createControls();
    liveTimer_ = new QTimer(this);
    liveTimer_->setInterval(kLiveRefreshMs);
    // Live ranges refresh on this timer, but a tick is skipped while any job is running, so reads
    // do not queue up behind a slow one.
    connect(liveTimer_, &QTimer::timeout, this, [this] {
        if (live() && !runner_.busy())
            showTrend();
    });
    liveTimer_->start();
    // The first listing ends in showTrend, so the page draws once the columns arrive.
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
                      QStringLiteral("Неделя"), QStringLiteral("Произвольный"), QStringLiteral("Текущая смена"),
                      QStringLiteral("Предыдущая смена"), QStringLiteral("Производственные сутки")});
    // The default custom range is the last day, up to the current whole minute; both fields stay
    // disabled until the Custom range is chosen.
    const QDateTime now = WholeMinute(QDateTime::currentDateTime());
    from_ = new QDateTimeEdit(now.addDays(-1));
    to_ = new QDateTimeEdit(now);
    for (QDateTimeEdit* edit : {from_, to_}) {
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy hh:mm"));
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
    }
    scale_ = new QComboBox;
    scale_->addItems({QStringLiteral("Своя у каждого сигнала"), QStringLiteral("Общая по единицам"),
                      QStringLiteral("Из описания сигнала")});
    compare_ = new QComboBox;
    compare_->addItems(
        {QStringLiteral("—"), QStringLiteral("с предыдущими сутками"), QStringLiteral("с неделей раньше")});
    show_ = new QPushButton(QStringLiteral("Показать"));
    export_ = new QPushButton(QStringLiteral("Экспорт CSV..."));
    chart_ = new TrendChartView;

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Пульт"), unit_);
    form->addRow(QStringLiteral("Интервал"), range_);
    form->addRow(QStringLiteral("с"), from_);
    form->addRow(QStringLiteral("по"), to_);
    form->addRow(QStringLiteral("Шкала"), scale_);
    form->addRow(QStringLiteral("Сравнить"), compare_);
    auto* views = new QToolButton;
    views->setText(QStringLiteral("Вид..."));
    views->setPopupMode(QToolButton::InstantPopup);
    auto* viewMenu = new QMenu(views);
    viewMenu->addAction(QStringLiteral("Сохранить вид в файл..."), this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить вид"), QString(),
                                                          QStringLiteral("Вид тренда (*.ini)"));
        std::string error;
        if (!path.isEmpty() && !SaveTrendView(path.toStdString(), currentView(), error))
            QMessageBox::warning(this, QStringLiteral("Сохранить вид"), QString::fromStdString(error));
    });
    viewMenu->addAction(QStringLiteral("Открыть вид из файла..."), this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Открыть вид"), QString(),
                                                          QStringLiteral("Вид тренда (*.ini)"));
        TrendView view;
        std::string error;
        if (path.isEmpty())
            return;
        if (LoadTrendView(path.toStdString(), view, error))
            applyView(view);
        else
            QMessageBox::warning(this, QStringLiteral("Открыть вид"), QString::fromStdString(error));
    });
    views->setMenu(viewMenu);
    form->addRow(QStringLiteral("Вид"), views);
    // Signals of other units on the same chart: the ticked ones stay when another unit is chosen.
    auto* keep = new QPushButton(QStringLiteral("Закрепить на графике"));
    keep->setToolTip(QStringLiteral("Отмеченные сигналы остаются на графике при выборе другого пульта"));
    connect(keep, &QPushButton::clicked, this, [this] { keepChecked(); });
    form->addRow(keep);
    keptList_ = new QListWidget;
    keptList_->setMaximumHeight(64);
    keptList_->setToolTip(QStringLiteral("Сигналы других пультов на графике; снимите отметку, чтобы убрать"));
    // Unticking a pinned signal drops it from kept_ and redraws. listKept blocks this list's
    // signals while it refills the list, so it does not trigger itself.
    connect(keptList_, &QListWidget::itemChanged, this, [this] {
        listKept();
        showTrend();
    });
    form->addRow(QStringLiteral("Закреплены"), keptList_);
    LayOutChartPage(this, form, QStringLiteral("Сигналы"), columns_, show_, export_, chart_);

    connect(unit_, &QComboBox::currentIndexChanged, this, [this] { loadColumns(); });
    connect(range_, &QComboBox::currentIndexChanged, this, [this] { rangeChosen(); });
    columns_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(columns_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QListWidgetItem* item = columns_->itemAt(at)) {
            QMenu menu;
            menu.addAction(QStringLiteral("Описание сигнала..."), this,
                           [this, item] { editDescription(item->text()); });
            menu.exec(columns_->viewport()->mapToGlobal(at));
        }
    });
    // Changing the scale mode only redraws the data already read.
    connect(scale_, &QComboBox::currentIndexChanged, this, [this] { chart_->setScales(scales()); });
    connect(compare_, &QComboBox::currentIndexChanged, this, [this] {
        // With a trend drawn, the comparison is re-read for the range now on the axis, keeping any
        // zoom; otherwise the chosen range is read.
        if (drawn_)
            readTrend(chart_->shownRange());
        else
            showTrend();
    });
    connect(show_, &QPushButton::clicked, this, [this] { showTrend(); });
    connect(export_, &QPushButton::clicked, this, [this] {
        if (const QString path = AskCsvPath(this); !path.isEmpty())
            exportCsv(path);
    });
    connect(chart_, &TrendChartView::rangeRequested, this, [this](const TimeRange& range) {
        // A range coming from the chart marks the page as zoomed, which stops live refresh until
        // showTrend runs again.
        zoomed_ = true;
        readTrend(range);
    });
    connect(chart_, &TrendChartView::resolutionChanged, this, [this](const TimeRange& range) {
        // A resolution read is skipped while another job is running.
        if (!runner_.busy())
            readTrend(range);
    });
}

std::string TrendPage::table() const
{
    return unit_->currentData().toString().toStdString();
}

bool TrendPage::live() const
{
    const int range = range_->currentIndex();
    // Only these three presets refresh live.
    return (range == LastHour || range == CurrentShift || range == ProductionDay) && !zoomed_;
}

void TrendPage::loadColumns()
{
    columns_->clear();
    auto names = std::make_shared<std::vector<std::string>>();
    auto infos = std::make_shared<std::vector<SignalInfo>>();
    const std::string table = this->table();
    runner_.run(
        [names, infos, table](Database& db, const std::atomic<bool>&, std::string& error) {
            // This runs on the worker thread. The descriptions are read only after the column list
            // succeeds, and whichever read fails returns its status.
            const SqlStatus status = ReadTableColumns(db, table, *names, error);
            return status == SqlStatus::Ok ? ReadSignalInfo(db, table, *infos, error) : status;
        },
        [this, names, infos, table](const QueryWorker::Outcome& outcome) {
            if (outcome.Status != SqlStatus::Ok || table != this->table())
                return; // failed, or the list of a unit chosen before the one shown now
            infos_[table] = *infos;
            // The first column is shown at once; the operator adds others.
            const std::string first = names->empty() ? std::string() : names->front();
            FillCheckList(columns_, *names, [&first](const std::string& name) { return name == first; });
            // A view opened from a file is applied once its unit's columns are here, replacing the
            // default tick, and is then forgotten.
            if (pendingView_ && pendingView_->Table == table) {
                QStringList wanted;
                for (const auto& column : pendingView_->Columns)
                    wanted << QString::fromStdString(column);
                checkColumns(wanted);
                pendingView_.reset();
            }
            for (int i = 0; i < columns_->count(); ++i)
                columns_->item(i)->setToolTip(
                    QString::fromStdString(SignalCaption(*infos, columns_->item(i)->text().toStdString())));
            emit columnsLoaded();
            // An empty table lists nothing and draws nothing.
            if (!names->empty())
                showTrend();
        });
}

void TrendPage::checkColumns(const QStringList& names)
{
    for (int i = 0; i < columns_->count(); ++i) {
        QListWidgetItem* item = columns_->item(i);
        // Names are matched without regard to case; columns not named are unticked.
        item->setCheckState(names.contains(item->text(), Qt::CaseInsensitive) ? Qt::Checked : Qt::Unchecked);
    }
}

std::vector<std::string> TrendPage::checkedColumns() const
{
    return CheckedNames(columns_);
}

const std::vector<SignalInfo>& TrendPage::infos(const std::string& table) const
{
    // Tables never described yet get this shared empty list, so the caller always receives a valid
    // reference.
    static const std::vector<SignalInfo> none;
    const auto found = infos_.find(table);
    return found == infos_.end() ? none : found->second;
}

void TrendPage::keepChecked()
{
    // kept_ becomes what ChartSignals makes of the pinned signals and the current unit's ticked
    // columns, and the list is redrawn from it.
    kept_ = ChartSignals(kept_, table(), checkedColumns());
    listKept();
}

void TrendPage::listKept()
{
    std::vector<TrendSignal> left;
    // Items and kept_ pair by index, and an unticked item drops its signal. Example: three pinned
    // signals with the second unticked leave the first and third.
    for (int i = 0; i < keptList_->count() && i < static_cast<int>(kept_.size()); ++i)
        if (keptList_->item(i)->checkState() == Qt::Checked)
            left.push_back(kept_[static_cast<size_t>(i)]);
    if (keptList_->count() == static_cast<int>(kept_.size()))
        kept_ = left; // else the list is behind kept_: it is being filled anew
    // The list is blocked so the refill and setCheckState below do not fire itemChanged and
    // re-enter this method.
    const QSignalBlocker blocker(keptList_);
    keptList_->clear();
    for (const TrendSignal& signal : kept_) {
        auto* item = new QListWidgetItem(QString::fromStdString(signal.Table + ": " + signal.Column), keptList_);
        item->setCheckState(Qt::Checked);
        item->setToolTip(QString::fromStdString(SignalCaption(infos(signal.Table), signal.Column)));
    }
}

void TrendPage::rangeChosen()
{
    // Only the Custom range makes the date fields editable; any range choice reads at once.
    const bool custom = range_->currentIndex() == Custom;
    from_->setEnabled(custom);
    to_->setEnabled(custom);
    showTrend();
}

TrendPage::Preset TrendPage::chosenPreset() const
{
    // Each preset becomes a function of the server's current time, evaluated on the worker.
    // Shift-aligned presets carry a copy of shifts_ taken now, so a later setShiftPlan does not
    // change a read already queued.
    const auto last = [](RangePreset preset) { return [preset](TDateTime now) { return PresetRange(preset, now); }; };
    const auto aligned = [shifts = shifts_](ShiftPreset preset) {
        return [preset, shifts](TDateTime now) { return ShiftRange(preset, now, shifts); };
    };
    switch (range_->currentIndex()) {
    case LastHour:
        return last(RangePreset::LastHour);
    case Shift:
        return last(RangePreset::Shift);
    case Day:
        return last(RangePreset::Day);
    case Week:
        return last(RangePreset::Week);
    case CurrentShift:
        return aligned(ShiftPreset::CurrentShift);
    case PreviousShift:
        return aligned(ShiftPreset::PreviousShift);
    case ProductionDay:
        return aligned(ShiftPreset::ProductionDay);
    // Custom gets an empty Preset, so readTrend uses the date fields as they are.
    default:
        return {};
    }
}

TimeRange TrendPage::chosenRange() const
{
    // The minute shown in "по" counts whole.
    return {FromQDateTime(from_->dateTime()), FromQDateTime(to_->dateTime().addSecs(59))};
}

void TrendPage::showTrend()
{
    if (columns_->count() == 0) {
        loadColumns(); // never listed (Отмена at start-up, or no server then); shows once listed
        return;
    }
    // An explicit show always leaves the zoom, so live refresh resumes for live ranges.
    zoomed_ = false;
    readTrend(chosenRange(), chosenPreset());
}

void TrendPage::readTrend(const TimeRange& range, Preset preset)
{
    // The chosen signals are the pinned signals of other units plus this unit's ticked columns; if
    // there are none, nothing is read.
    const std::vector<TrendSignal> chosen = ChartSignals(kept_, table(), checkedColumns());
    if (chosen.empty())
        return;
    const int buckets = chart_->bucketsWanted();
    // Each read gets a new number, and only the callback whose number is still current draws.
    const unsigned long long number = ++readNumber_;
    auto trend = std::make_shared<TrendData>();
    auto journal = std::make_shared<std::vector<JournalRow>>();
    // The descriptions of units not listed yet (kept signals of a view opened from a file).
    std::vector<std::string> describe;
    // Each table that lacks cached descriptions is listed once, so its SignalInfo is read in the
    // same job.
    for (const TrendSignal& signal : chosen)
        if (!infos_.contains(signal.Table) &&
            std::find(describe.begin(), describe.end(), signal.Table) == describe.end())
            describe.push_back(signal.Table);
    auto described = std::make_shared<std::map<std::string, std::vector<SignalInfo>>>();
    static constexpr int kCompareDays[] = {0, 1, 7};
    // Index 0 (no comparison) gives 0, index 1 gives one day, and index 2 gives seven days.
    const int compareDays = kCompareDays[std::clamp(compare_->currentIndex(), 0, 2)];
    runner_.run(
        [chosen, range, buckets, preset, trend, journal, compareDays, describe,
         described](Database& db, const std::atomic<bool>& cancelled, std::string& error) {
            TimeRange asked = range;
            // A preset is resolved inside the job from the server's time, not the workstation's.
            if (preset) {
                TDateTime now = 0;
                if (const SqlStatus status = ReadServerNow(db, now, error); status != SqlStatus::Ok)
                    return status;
                asked = preset(now);
            }
            if (const SqlStatus status = ReadTrendSignals(db, chosen, asked, buckets, *trend, error, &cancelled);
                status != SqlStatus::Ok)
                return status;
            if (compareDays > 0) {
                // The same signals an earlier period back, drawn over this one (offsets count from
                // each range's start), after the signals of this period.
                const TimeRange earlier{trend->Range.From - compareDays, trend->Range.To - compareDays};
                TrendData other;
                if (const SqlStatus status = ReadTrendSignals(db, chosen, earlier, buckets, other, error, &cancelled);
                    status != SqlStatus::Ok)
                    return status;
                // The compared series are appended after this period's, which the callback's
                // columns count relies on.
                trend->Series.insert(trend->Series.end(), other.Series.begin(), other.Series.end());
            }
            for (const std::string& table : describe)
                if (const SqlStatus status = ReadSignalInfo(db, table, (*described)[table], error);
                    status != SqlStatus::Ok)
                    return status;
            // The journal's rows of the range as marks: the newest ones where there are many.
            JournalFilter filter;
            filter.From = trend->Range.From;
            filter.To = trend->Range.To;
            // At most kMaxJournalMarks rows over the same range become marks.
            return ReadJournal(db, filter, std::nullopt, kMaxJournalMarks, *journal, error);
        },
        [this, number, trend, journal, compareDays, described,
         columns = chosen.size()](const QueryWorker::Outcome& outcome) {
            if (number != readNumber_)
                return; // the operator has moved on: a newer read is on its way
            // A cancelled job counts as failed even when its status is Ok; the chart then keeps
            // what it showed.
            const bool ok = outcome.Status == SqlStatus::Ok && !outcome.Cancelled;
            if (ok) {
                infos_.insert(described->begin(), described->end());
                chart_->setMarkers(JournalMarkers(*journal));
                // several is true when any series comes from a table other than the first series'
                // table; it widens the captions and blocks CSV export.
                const bool several = std::any_of(trend->Series.begin(), trend->Series.end(), [&](const TrendSeries& s) {
                    return s.Table != trend->Series.front().Table;
                });
                QStringList captions;
                // The export request names the first series' table (the current unit when nothing
                // came back) and the range read; its columns are added below.
                RecordRequest drawn{trend->Series.empty() ? table() : trend->Series.front().Table, {}, trend->Range};
                for (size_t i = 0; i < trend->Series.size(); ++i) {
                    const TrendSeries& series = trend->Series[i];
                    const SignalInfo* info = FindSignalInfo(infos(series.Table), series.Column);
                    QString caption = QString::fromStdString(SeriesCaption(series, info ? info->Unit : "", several));
                    // Series at or past the chosen count belong to the compared period and get the
                    // suffix naming it.
                    if (i < columns)
                        drawn.Columns.push_back(series.Column); // the period compared with is not exported
                    else
                        caption += compareDays == 1 ? QStringLiteral(" (сутками раньше)")
                                                    : QStringLiteral(" (неделей раньше)");
                    captions << caption;
                }
                chart_->setTrend(*trend, captions, scales(trend.get()));
                drawn_ = drawn;
                drawnSeveral_ = several;
            }
            // Emitted after every current read, ok or not; stale reads return before this and emit
            // nothing.
            emit trendShown(ok);
        });
}

std::vector<SignalScale> TrendPage::scales(const TrendData* drawn) const
{
    // Gives scales for a trend about to be drawn, or for the one already shown when called on a
    // mode change.
    const TrendData& shown = drawn != nullptr ? *drawn : chart_->trend();
    std::vector<SignalScale> scales;
    for (const TrendSeries& series : shown.Series) {
        const SignalInfo* info = FindSignalInfo(infos(series.Table), series.Column);
        // A signal's own scale is shared only with itself over an earlier period; signals
        // without a unit keep their own: nothing says they are alike.
        SignalScale scale{ScaleMode::Unit, {}, "\x01" + series.Table + "." + series.Column};
        // Unit mode groups signals with the same non-empty unit; described mode uses the stored
        // low and high only when both are set.
        if (scale_->currentIndex() == UnitScales && info != nullptr && !info->Unit.empty()) {
            scale.Unit = info->Unit;
        } else if (scale_->currentIndex() == DescribedScales && info != nullptr && info->ScaleLow && info->ScaleHigh) {
            scale.Mode = ScaleMode::Fixed;
            scale.Fixed = {*info->ScaleLow, *info->ScaleHigh};
        }
        scales.push_back(scale);
    }
    return scales;
}

TrendView TrendPage::currentView() const
{
    TrendView view;
    view.Table = table();
    view.Columns = checkedColumns();
    view.Range = range_->currentIndex();
    view.From = MomentText(FromQDateTime(from_->dateTime())).substr(0, 16);
    view.To = MomentText(FromQDateTime(to_->dateTime())).substr(0, 16);
    view.Scale = scale_->currentIndex();
    // Pinned signals are saved as table.column; applyView splits them at the first dot.
    for (const TrendSignal& signal : kept_)
        view.Kept.push_back(signal.Table + "." + signal.Column);
    return view;
}

void TrendPage::applyView(const TrendView& view)
{
    const int unit = unit_->findData(QString::fromStdString(view.Table));
    // A view whose unit is not in the list is ignored entirely.
    if (unit < 0)
        return;
    pendingView_ = view;
    kept_.clear();
    // Entries without a dot are skipped.
    for (const std::string& signal : view.Kept)
        if (const size_t dot = signal.find('.'); dot != std::string::npos)
            kept_.push_back({signal.substr(0, dot), signal.substr(dot + 1)});
    {
        const QSignalBlocker blocker(keptList_);
        // With the list empty and kept_ filled, listKept sees the counts differ and keeps kept_
        // whole instead of reading ticks from stale items.
        keptList_->clear(); // listed anew from kept_
    }
    listKept();
    TDateTime moment = 0;
    // A field whose text does not parse keeps its current value.
    if (ParseMomentText(view.From, moment))
        from_->setDateTime(ToQDateTime(moment));
    if (ParseMomentText(view.To, moment))
        to_->setDateTime(ToQDateTime(moment));
    {
        // Both are blocked so range and scale changes do not each start a read before the columns
        // are ticked.
        const QSignalBlocker rangeBlocker(range_);
        const QSignalBlocker scaleBlocker(scale_);
        range_->setCurrentIndex(view.Range);
        scale_->setCurrentIndex(view.Scale);
    }
    const bool custom = range_->currentIndex() == Custom;
    from_->setEnabled(custom);
    to_->setEnabled(custom);
    // For the same unit, loadColumns is called directly, since no index change would fire.
    if (unit_->currentIndex() != unit)
        unit_->setCurrentIndex(unit); // lists the unit's columns, ticks the view's, then shows
    else
        loadColumns();
}

void TrendPage::editDescription(const QString& column)
{
    SignalInfo info;
    // Starts from the known description, if any, so fields left untouched keep their values.
    if (const SignalInfo* known = FindSignalInfo(infos(table()), column.toStdString()))
        info = *known;
    info.Column = column.toStdString();
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Описание сигнала ") + column);
    auto* unit = new QLineEdit(QString::fromStdString(info.Unit));
    auto* description = new QLineEdit(QString::fromStdString(info.Description));
    // The default locale is used both to show and to parse the scale bounds, so the decimal mark
    // round-trips.
    const QLocale locale;
    auto* low = new QLineEdit(info.ScaleLow ? locale.toString(*info.ScaleLow) : QString());
    auto* high = new QLineEdit(info.ScaleHigh ? locale.toString(*info.ScaleHigh) : QString());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* form = new QFormLayout(&dialog);
    form->addRow(QStringLiteral("Единица"), unit);
    form->addRow(QStringLiteral("Описание"), description);
    form->addRow(QStringLiteral("Шкала от"), low);
    form->addRow(QStringLiteral("Шкала до"), high);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return;
    info.Unit = unit->text().trimmed().toStdString();
    info.Description = description->text().trimmed().toStdString();
    bool lowOk = false;
    bool highOk = false;
    const double lowValue = locale.toDouble(low->text().trimmed(), &lowOk);
    const double highValue = locale.toDouble(high->text().trimmed(), &highOk);
    // A scale is kept only when both bounds parse and high exceeds low; for example, 0 and 0, or a
    // blank field, clear both.
    info.ScaleLow = lowOk && highOk && highValue > lowValue ? std::optional<double>(lowValue) : std::nullopt;
    info.ScaleHigh = info.ScaleLow ? std::optional<double>(highValue) : std::nullopt;
    saveDescription(info);
}

void TrendPage::saveDescription(const SignalInfo& info)
{
    // The server decides who may: the viewer's SELECT-only account gets its refusal shown.
    const std::string table = this->table();
    runner_.run([table, info](Database& db, const std::atomic<bool>&,
                              std::string& error) { return WriteSignalInfo(db, table, info, error); },
                [this, table, info](const QueryWorker::Outcome& outcome) {
                    const bool ok = outcome.Status == SqlStatus::Ok;
                    // On success, the cache replaces any earlier entry for the column and the
                    // tooltips are refreshed. A result for a unit no longer shown is only
                    // reported.
                    if (ok && table == this->table()) {
                        std::vector<SignalInfo>& known = infos_[table];
                        std::erase_if(known, [&info](const SignalInfo& k) { return k.Column == info.Column; });
                        known.push_back(info);
                        for (int i = 0; i < columns_->count(); ++i)
                            columns_->item(i)->setToolTip(
                                QString::fromStdString(SignalCaption(known, columns_->item(i)->text().toStdString())));
                    }
                    emit descriptionSaved(ok, ok ? QStringLiteral("Описание сохранено")
                                                 : QStringLiteral("Описание не сохранено: ") +
                                                       QString::fromStdString(outcome.Error));
                });
}

void TrendPage::setShiftPlan(const ShiftPlan& shifts)
{
    shifts_ = shifts;
}

void TrendPage::showAround(TDateTime moment)
{
    // The journal row's moment in the middle of an hour's trend, in whole minutes as the fields show.
    constexpr long long kHalfSpan = 30 * 60;
    {
        const QSignalBlocker blocker(range_);
        // The range box is blocked so switching to Custom does not start a read before the fields
        // are set; showTrend below then reads once.
        range_->setCurrentIndex(Custom);
    }
    from_->setEnabled(true);
    to_->setEnabled(true);
    from_->setDateTime(WholeMinute(ToQDateTime(AddSeconds(moment, -kHalfSpan))));
    to_->setDateTime(WholeMinute(ToQDateTime(AddSeconds(moment, kHalfSpan))));
    showTrend();
}

void TrendPage::exportCsv(const QString& path)
{
    // drawn_ is set only by a successful read, so there is nothing to export before one.
    if (!drawn_) {
        emit exported(false, QStringLiteral("Нет показанного тренда: файл не записан"));
        return;
    }
    if (drawnSeveral_) {
        // A CSV holds the rows of one table; the units' minutes need not match row for row.
        emit exported(false, QStringLiteral("На графике сигналы нескольких пультов: экспортируйте каждый пульт "
                                            "отдельно, файл не записан"));
        return;
    }
    // The request is copied into the job, so a newer read during the export does not change what
    // is written.
    const RecordRequest request = *drawn_;
    RunCsvExport(
        runner_, path,
        [request](Database& db, std::ostream& out, const std::atomic<bool>& cancelled, std::string& error) {
            return ExportRecordsCsv(db, request, out, error, &cancelled);
        },
        [this](bool ok, const QString& message) { emit exported(ok, message); });
}

} // namespace orvex
