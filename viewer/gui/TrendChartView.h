#pragma once
// A trend plot: per column a line through each bucket's minimum and maximum, broken where rows
// are missing, on a value scale of its own (or one shared by the signals of a unit, or fixed).
// The wheel zooms time about the cursor, Ctrl+wheel the values, dragging pans; once the view
// has settled it asks for the new range, which the page reads at the plot's resolution. A
// hairline follows the mouse with the time and every line's value. What is drawn comes from
// the core's chart model; the x axis counts the stored wall-clock seconds.

#include "ChartModel.h"
#include "TrendQuery.h"

#include <QChartView>
#include <QImage>
#include <QStringList>
#include <QTimer>

class QGraphicsLineItem;
class QPrinter;
class QGraphicsSimpleTextItem;

namespace orvex {

class TrendChartView : public QChartView {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 300;

    explicit TrendChartView(QWidget* parent = nullptr);

    // Replaces what is shown by trend; captions name the series (the columns by default), scales
    // give each its value scale (Auto for those missing).
    void setTrend(const TrendData& trend, const QStringList& captions = {},
                  const std::vector<SignalScale>& scales = {});
    // Journal rows shown as marks along the top of the plot; the cursor names those near it.
    void setMarkers(const std::vector<ChartMarker>& markers);
    // Draws the trend shown again with these scales.
    void setScales(const std::vector<SignalScale>& scales);
    const TrendData& trend() const { return data_; }
    // Pixel columns of the plot area: the buckets worth asking for.
    int bucketsWanted() const;
    // The range on the time axis now.
    TimeRange shownRange() const;
    // Points held by all lines.
    int pointCount() const;
    // Seconds per bucket of the trend shown.
    long long bucketSeconds() const { return data_.BucketSeconds; }
    // Zooms by factor (below 1: in) about the time at fraction 0..1 of the axis.
    void zoomAt(double factor, double fraction);
    // Pans by a fraction of the shown range (positive: later).
    void panBy(double fraction);
    // Narrows (below 1) or widens the value scales about their middle; 1 resets.
    void zoomValues(double factor);
    double valueZoom() const { return valueZoom_; }
    // The value range each series is drawn on, in series order.
    const std::vector<ValueRange>& valueRanges() const { return ranges_; }
    // Puts the hairline at x (naive local seconds) and returns its text: the time, then per
    // line "caption: value" ("—" in a gap), then the journal rows marked near x.
    QString showCursorAt(double x);
    QString cursorText() const { return cursorText_; }
    // The plot as shown, without the hairline: for "Сохранить как PNG..." and "Копировать".
    QImage picture();
    // Puts picture() on the clipboard ("Копировать").
    void copyPicture();
    // Prints picture() on one page of printer under a line naming the range shown, scaled to the
    // page with its proportions kept ("Печать..."). False when the printer cannot be drawn on.
    bool printTo(QPrinter& printer);
    // Naive local seconds at a widget x position.
    double secondsAtX(double widgetX) const;

signals:
    // The operator moved the view: a new range to read.
    void rangeRequested(const TimeRange& range);
    // The plot's width changed: the same range is worth reading at the new resolution.
    void resolutionChanged(const TimeRange& range);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void redraw();
    void updateTimeAxis();
    void setTimeRange(double from, double to);
    void hideCursor();

    TrendData data_;
    QStringList captions_;
    std::vector<SignalScale> scales_;
    std::vector<ValueRange> ranges_;
    std::vector<ChartMarker> markers_;
    long long fromSeconds_ = 0; // the trend's range start, naive local seconds
    double shownFrom_ = 0;      // the time axis now
    double shownTo_ = 1;
    double valueZoom_ = 1.0;
    QTimer settle_;
    QTimer resized_;
    int readWidth_ = 0; // the plot width the trend was drawn for
    bool dragging_ = false;
    double dragX_ = 0;
    QGraphicsLineItem* hairline_ = nullptr;
    QGraphicsSimpleTextItem* readout_ = nullptr;
    QString cursorText_;
};

} // namespace orvex
