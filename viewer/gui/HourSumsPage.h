#pragma once
// Hourly sums of the flotation section (hoursum) as bars per hour, for one or more days.

#include "QueryRunner.h"

#include <QWidget>

class QChartView;
class QDateEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace orvex {

class HourSumsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxDays = 7;

    HourSumsPage(QueryRunner& runner, QWidget* parent = nullptr);

    // Reads the sums of the chosen days and columns (the column list first if it is empty).
    void showSums();
    // Writes the rows shown to path. False with message when it cannot.
    bool exportCsv(const QString& path, QString& message) const;

    QDateEdit* dayEdit() const { return day_; }
    QSpinBox* daysBox() const { return days_; }
    QListWidget* columnList() const { return columns_; }
    QChartView* chartView() const { return chart_; }

signals:
    void columnsLoaded();
    void sumsShown(bool ok);

private:
    void createControls();
    // Lists the columns; thenShow: reads the sums once listed.
    void loadColumns(bool thenShow = false);
    void showRows();

    QueryRunner& runner_;
    QDateEdit* day_ = nullptr;
    QSpinBox* days_ = nullptr;
    QListWidget* columns_ = nullptr;
    QPushButton* show_ = nullptr;
    QPushButton* export_ = nullptr;
    QChartView* chart_ = nullptr;
    SqlResult shown_;
};

} // namespace orvex
