#pragma once
// Trends: a unit, some of its recorded columns and a range; the plot reads min/max buckets at
// its own width. "Последний час", the current shift and the production day follow live,
// refreshed each minute, until zoomed or panned.

#include "QueryRunner.h"
#include "ChartModel.h"
#include "RecordRows.h"
#include "SignalInfo.h"
#include "StepExport.h"
#include "TrendView.h"
#include "TrendQuery.h"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class QComboBox;
class QDateTimeEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace orvex {

class TrendChartView;

class TrendPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLiveRefreshMs = 60 * 1000;
    // The presets aligned to the plant's shifts come after the chosen range, so kept views keep
    // their numbers.
    enum RangeChoice { LastHour, Shift, Day, Week, Custom, CurrentShift, PreviousShift, ProductionDay };
    enum ScaleChoice { OwnScales, UnitScales, DescribedScales };
    static constexpr size_t kMaxJournalMarks = 500;

    TrendPage(QueryRunner& runner, QWidget* parent = nullptr);

    // Reads the trend of the current choice.
    void showTrend();
    // The view shown (unit, signals, range, scale), and showing a kept one: its signals are
    // ticked once the unit's list is read.
    TrendView currentView() const;
    void applyView(const TrendView& view);
    // Writes a signal's unit, description and scale to signal_info (the account must be allowed
    // to); descriptionSaved tells how it went.
    void saveDescription(const SignalInfo& info);
    // The shifts the shift presets are aligned to (08:00 and 8 h until set).
    void setShiftPlan(const ShiftPlan& shifts);
    // Shows the hour around moment (a journal row's), as a chosen range.
    void showAround(TDateTime moment);
    // Writes the rows of the trend drawn (its columns and range) to path (on the query thread);
    // refused with a message when none is drawn.
    void exportCsv(const QString& path);

    TrendChartView* chartView() const { return chart_; }
    QComboBox* unitBox() const { return unit_; }
    QComboBox* rangeBox() const { return range_; }
    QComboBox* scaleBox() const { return scale_; }
    QComboBox* compareBox() const { return compare_; }
    QListWidget* columnList() const { return columns_; }
    QDateTimeEdit* fromEdit() const { return from_; }
    QDateTimeEdit* toEdit() const { return to_; }
    // Checks exactly the columns named (those the unit has).
    void checkColumns(const QStringList& names);
    // Keeps the unit's ticked signals on the chart when another unit is chosen
    // ("Закрепить на графике"), and the list of those kept (unticking one drops it).
    void keepChecked();
    QListWidget* keptList() const { return keptList_; }
    const std::vector<TrendSignal>& kept() const { return kept_; }
    bool live() const;

signals:
    // The columns of the chosen unit are listed.
    void columnsLoaded();
    // A trend is shown (ok) or failed.
    void trendShown(bool ok);
    void exported(bool ok, const QString& message);
    void descriptionSaved(bool ok, const QString& message);

private:
    void createControls();
    void loadColumns();
    // The dialog of a signal's description ("Описание сигнала..." on the list).
    void editDescription(const QString& column);
    void rangeChosen();
    // A preset's range at the server's now; empty for the range chosen in the fields.
    using Preset = std::function<TimeRange(TDateTime now)>;
    // Reads range, or the preset counted from the server's clock; a newer read makes this one's
    // result stale.
    void readTrend(const TimeRange& range, Preset preset = {});
    Preset chosenPreset() const;
    TimeRange chosenRange() const;
    std::vector<std::string> checkedColumns() const;
    std::string table() const;
    // The scale of each series of data (the trend drawn by default) for the scale chosen.
    std::vector<SignalScale> scales(const TrendData* drawn = nullptr) const;

    QueryRunner& runner_;
    QComboBox* unit_ = nullptr;
    QListWidget* columns_ = nullptr;
    QComboBox* range_ = nullptr;
    QComboBox* scale_ = nullptr;
    QComboBox* compare_ = nullptr; // an earlier period drawn over the range
    QDateTimeEdit* from_ = nullptr;
    QDateTimeEdit* to_ = nullptr;
    QPushButton* show_ = nullptr;
    QPushButton* export_ = nullptr;
    TrendChartView* chart_ = nullptr;
    QTimer* liveTimer_ = nullptr;
    // Drops the kept signals whose entries are unticked and lists the rest.
    void listKept();
    const std::vector<SignalInfo>& infos(const std::string& table) const;

    QListWidget* keptList_ = nullptr;
    std::vector<TrendSignal> kept_;                        // of other units, drawn before the unit's own
    std::map<std::string, std::vector<SignalInfo>> infos_; // per table, of the columns read or listed
    ShiftPlan shifts_;
    std::optional<TrendView> pendingView_; // applied once its unit's columns are listed
    std::optional<RecordRequest> drawn_;   // the table, columns and range of the trend drawn
    bool drawnSeveral_ = false;            // the trend drawn holds signals of more than one unit
    unsigned long long readNumber_ = 0;    // of the latest read: older results are not drawn
    bool zoomed_ = false;
};

} // namespace orvex
