#include "TrendChartView.h"

#include "ViewerTime.h"

#include <QChart>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace orvex {

namespace {

constexpr double kWheelZoomIn = 0.8;
constexpr double kMarginFraction = 0.05;
constexpr qint64 kMinimumSpanMs = 60 * 1000;
constexpr int kMinimumBuckets = 50;

QDateTimeAxis* TimeAxis(QChart* chart)
{
    const auto axes = chart->axes(Qt::Horizontal);
    return axes.isEmpty() ? nullptr : qobject_cast<QDateTimeAxis*>(axes.first());
}

} // namespace

TrendChartView::TrendChartView(QWidget* parent) : QChartView(new QChart, parent)
{
    setRenderHint(QPainter::Antialiasing, false);
    chart()->legend()->setAlignment(Qt::AlignBottom);
    replaceAxes();
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] { emit rangeRequested(shownRange()); });
}

void TrendChartView::setTrend(const TrendData& trend, const QStringList& captions)
{
    chart()->removeAllSeries();
    bucketSeconds_ = trend.BucketSeconds;
    replaceAxes();
    QDateTimeAxis* timeAxis = TimeAxis(chart());
    auto* valueAxis = qobject_cast<QValueAxis*>(chart()->axes(Qt::Vertical).first());
    const qint64 fromMs = ToQDateTime(trend.Range.From).toMSecsSinceEpoch();
    double low = INFINITY;
    double high = -INFINITY;
    for (size_t i = 0; i < trend.Series.size(); ++i) {
        const TrendSeries& source = trend.Series[i];
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(source.Points.size() * 2));
        for (const TrendPoint& p : source.Points) {
            const double x = static_cast<double>(fromMs + p.Offset * 1000);
            points.append(QPointF(x, p.Min));
            if (p.Max != p.Min)
                points.append(QPointF(x, p.Max));
            low = std::min(low, p.Min);
            high = std::max(high, p.Max);
        }
        auto* series = new QLineSeries;
        series->setName(i < static_cast<size_t>(captions.size()) ? captions[static_cast<qsizetype>(i)]
                                                                   : QString::fromStdString(source.Column));
        series->replace(points);
        chart()->addSeries(series);
        series->attachAxis(timeAxis);
        series->attachAxis(valueAxis);
    }
    if (!std::isfinite(low)) {
        low = 0;
        high = 1;
    }
    const double margin = std::max((high - low) * kMarginFraction, 0.5);
    valueAxis->setRange(low - margin, high + margin);
    timeAxis->setRange(ToQDateTime(trend.Range.From), ToQDateTime(trend.Range.To));
}

void TrendChartView::replaceAxes()
{
    // Fresh axes for each trend: Qt Charts leaves out the time labels and grid of an axis
    // that was shown before it had a range.
    for (QAbstractAxis* axis : chart()->axes()) {
        chart()->removeAxis(axis);
        delete axis;
    }
    auto* timeAxis = new QDateTimeAxis;
    timeAxis->setFormat(QStringLiteral("dd.MM hh:mm"));
    chart()->addAxis(timeAxis, Qt::AlignBottom);
    chart()->addAxis(new QValueAxis, Qt::AlignLeft);
}

int TrendChartView::bucketsWanted() const
{
    return std::max(kMinimumBuckets, static_cast<int>(chart()->plotArea().width()));
}

TimeRange TrendChartView::shownRange() const
{
    const QDateTimeAxis* axis = TimeAxis(chart());
    return {FromQDateTime(axis->min()), FromQDateTime(axis->max())};
}

int TrendChartView::pointCount() const
{
    int count = 0;
    for (const QAbstractSeries* series : chart()->series())
        if (const auto* line = qobject_cast<const QLineSeries*>(series))
            count += static_cast<int>(line->count());
    return count;
}

void TrendChartView::setTimeRange(qint64 fromMs, qint64 toMs)
{
    if (toMs - fromMs < kMinimumSpanMs)
        return;
    TimeAxis(chart())->setRange(QDateTime::fromMSecsSinceEpoch(fromMs), QDateTime::fromMSecsSinceEpoch(toMs));
    settle_.start();
}

void TrendChartView::zoomAt(double factor, double fraction)
{
    const QDateTimeAxis* axis = TimeAxis(chart());
    const qint64 from = axis->min().toMSecsSinceEpoch();
    const qint64 to = axis->max().toMSecsSinceEpoch();
    const double pivot = static_cast<double>(from) + fraction * static_cast<double>(to - from);
    setTimeRange(static_cast<qint64>(pivot - (pivot - static_cast<double>(from)) * factor),
                 static_cast<qint64>(pivot + (static_cast<double>(to) - pivot) * factor));
}

void TrendChartView::panBy(double fraction)
{
    const QDateTimeAxis* axis = TimeAxis(chart());
    const qint64 from = axis->min().toMSecsSinceEpoch();
    const qint64 to = axis->max().toMSecsSinceEpoch();
    const auto shift = static_cast<qint64>(fraction * static_cast<double>(to - from));
    setTimeRange(from + shift, to + shift);
}

void TrendChartView::wheelEvent(QWheelEvent* event)
{
    const QRectF plot = chart()->plotArea();
    if (plot.width() <= 0 || event->angleDelta().y() == 0)
        return;
    const double fraction = std::clamp((event->position().x() - plot.left()) / plot.width(), 0.0, 1.0);
    zoomAt(event->angleDelta().y() > 0 ? kWheelZoomIn : 1.0 / kWheelZoomIn, fraction);
    event->accept();
}

void TrendChartView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        dragX_ = event->position().x();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void TrendChartView::mouseMoveEvent(QMouseEvent* event)
{
    const double width = chart()->plotArea().width();
    if (!dragging_ || width <= 0) {
        QChartView::mouseMoveEvent(event);
        return;
    }
    const double dx = event->position().x() - dragX_;
    dragX_ = event->position().x();
    panBy(-dx / width);
    event->accept();
}

void TrendChartView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    QChartView::mouseReleaseEvent(event);
}

} // namespace orvex
