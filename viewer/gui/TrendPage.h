#pragma once
// Trends: a unit, some of its recorded columns and a range; the plot reads min/max buckets at
// its own width. "Последний час" follows live, refreshed each minute, until zoomed or panned.

#include "QueryRunner.h"
#include "TrendQuery.h"

#include <QWidget>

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
    enum RangeChoice { LastHour, Shift, Day, Week, Custom };

    TrendPage(QueryRunner& runner, QWidget* parent = nullptr);

    // Reads the trend of the current choice.
    void showTrend();
    // Writes the rows of the shown range and columns to path (on the query thread).
    void exportCsv(const QString& path);

    TrendChartView* chartView() const { return chart_; }
    QComboBox* unitBox() const { return unit_; }
    QComboBox* rangeBox() const { return range_; }
    QListWidget* columnList() const { return columns_; }
    // Checks exactly the columns named (those the unit has).
    void checkColumns(const QStringList& names);
    bool live() const;

signals:
    // The columns of the chosen unit are listed.
    void columnsLoaded();
    // A trend is shown (ok) or failed.
    void trendShown(bool ok);
    void exported(bool ok, const QString& message);

private:
    void createControls();
    void loadColumns();
    void rangeChosen();
    void readTrend(const TimeRange& range);
    TimeRange chosenRange() const;
    std::vector<std::string> checkedColumns() const;
    std::string table() const;

    QueryRunner& runner_;
    QComboBox* unit_ = nullptr;
    QListWidget* columns_ = nullptr;
    QComboBox* range_ = nullptr;
    QDateTimeEdit* from_ = nullptr;
    QDateTimeEdit* to_ = nullptr;
    QPushButton* show_ = nullptr;
    QPushButton* export_ = nullptr;
    TrendChartView* chart_ = nullptr;
    QTimer* liveTimer_ = nullptr;
    TimeRange shown_;  // the range of the last trend asked for
    bool zoomed_ = false;
};

} // namespace orvex
