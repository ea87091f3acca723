#pragma once
// A trend plot: one line per column through each bucket's minimum and maximum, so a bucket
// that holds a peak still shows it. The wheel zooms about the cursor, dragging pans; once the
// view has settled it asks for the new range, which the page reads at the plot's resolution.

#include "TrendQuery.h"

#include <QChartView>
#include <QStringList>
#include <QTimer>

namespace orvex {

class TrendChartView : public QChartView {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 300;

    explicit TrendChartView(QWidget* parent = nullptr);

    // Replaces what is shown by trend; captions name the series (the columns by default).
    void setTrend(const TrendData& trend, const QStringList& captions = {});
    // Pixel columns of the plot area: the buckets worth asking for.
    int bucketsWanted() const;
    // The range on the time axis now.
    TimeRange shownRange() const;
    // Points held by all lines (two per bucket at most).
    int pointCount() const;
    // Seconds per bucket of the trend shown.
    long long bucketSeconds() const { return bucketSeconds_; }
    // Zooms by factor (below 1: in) about the time at fraction 0..1 of the axis.
    void zoomAt(double factor, double fraction);
    // Pans by a fraction of the shown range (positive: later).
    void panBy(double fraction);

signals:
    void rangeRequested(const TimeRange& range);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void replaceAxes();
    void setTimeRange(qint64 fromMs, qint64 toMs);

    QTimer settle_;
    long long bucketSeconds_ = 0;
    bool dragging_ = false;
    double dragX_ = 0;
};

} // namespace orvex
