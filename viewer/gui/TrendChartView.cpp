/*
 * Draws a TrendData with Qt Charts and turns wheel and mouse input into time and value zooming,
 * keeping the time axis, cursor readout and journal marks in step. setTrend, setMarkers and
 * setScales store their input and call redraw, which rebuilds every series and axis from scratch.
 * Zooming and panning only move shownFrom_/shownTo_ and relabel the time axis, then restart
 * settle_, whose timeout emits rangeRequested. Resizing restarts resized_, which emits
 * resolutionChanged only when the plot width has moved more than kResolutionSlackPixels from the
 * width the trend was read for.
 */
#include "TrendChartView.h"

#include "PageParts.h"

#include <QCategoryAxis>
#include <QChart>
#include <QGraphicsLineItem>
#include <QGraphicsSimpleTextItem>
#include <QLegendMarker>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QLineSeries>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScatterSeries>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>

namespace orvex {

namespace {

// A positive wheel step keeps 80% of the span, and the other direction divides it by 0.8. For
// example, a 1000 s span becomes 800 s or 1250 s.
constexpr double kWheelZoomIn = 0.8;
// setTimeRange refuses any span shorter than this, so zooming in stops at one minute.
constexpr double kMinimumSpanSeconds = 60;
constexpr int kMinimumBuckets = 50;
// Roughly the width one time label needs: a 910-pixel plot gets 7 time ticks, and there are never
// fewer than 2.
constexpr int kTimeLabelPixels = 130;
// The same for value labels by plot height: 400 pixels give 10 ticks, and there are never fewer
// than 3.
constexpr int kValueLabelPixels = 40;
constexpr int kResizeSettleMs = 400;
constexpr int kResolutionSlackPixels = 8; // narrower changes are not worth a new read
constexpr qreal kLoneBucketMarker = 3;
// Values read out (cursor, legend) carry the decimals of a step this much finer than the axis'.
constexpr int kReadoutTicks = 50;
constexpr qreal kJournalMarker = 9;
// The height of the journal marks on their hidden 0..1 axis, just below the top edge.
constexpr double kJournalMarkerY = 0.97;
// How near the cursor, in pixels, a journal mark must be to be listed in the readout; showCursorAt
// converts it to seconds.
constexpr double kMarkerReachPixels = 4;
const QColor kJournalColor(0x80, 0x80, 0x80);

// Series colors cycle through these by series index, so a ninth series reuses the first color.
const QColor kPalette[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
                           QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                           QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};

// QCategoryAxis refuses a label it already holds: repeated clock times get invisible marks.
void AppendLabel(QCategoryAxis* axis, QString label, double value)
{
    // Zero-width spaces are appended until the label is unique, so the text looks unchanged; a
    // second 12:00, for example, becomes 12:00 plus one such space.
    while (axis->categoriesLabels().contains(label))
        label += QChar(0x200B);
    axis->append(label, value);
}

QString ValueText(double value, int decimals)
{
    return QString::fromStdString(TickText(value, decimals, LocaleDecimalMark()));
}

} // namespace

TrendChartView::TrendChartView(QWidget* parent) : QChartView(new QChart, parent)
{
    setRenderHint(QPainter::Antialiasing, false);
    chart()->legend()->setAlignment(Qt::AlignBottom);
    chart()->legend()->setShowToolTips(true); // a long legend is cut: the whole text on hover
    // Every zoom or pan restarts this timer, so a burst of wheel steps yields one rangeRequested,
    // after the last step.
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] { emit rangeRequested(shownRange()); });
    resized_.setSingleShot(true);
    resized_.setInterval(kResizeSettleMs);
    connect(&resized_, &QTimer::timeout, this, [this] {
        // Nothing is requested before a trend is set, and small width changes keep the current
        // read.
        if (!data_.Series.empty() && std::abs(bucketsWanted() - readWidth_) > kResolutionSlackPixels)
            emit resolutionChanged(shownRange());
    });
    hairline_ = new QGraphicsLineItem;
    hairline_->setPen(QPen(QColor(0x40, 0x40, 0x40), 1, Qt::DashLine));
    hairline_->setZValue(10);
    readout_ = new QGraphicsSimpleTextItem;
    readout_->setZValue(11);
    readout_->setBrush(QColor(0x20, 0x20, 0x20));
    scene()->addItem(hairline_);
    scene()->addItem(readout_);
    hideCursor();
    setMouseTracking(true);
    redraw();
}

void TrendChartView::setTrend(const TrendData& trend, const QStringList& captions,
                              const std::vector<SignalScale>& scales)
{
    data_ = trend;
    captions_ = captions;
    scales_ = scales;
    fromSeconds_ = MomentSeconds(trend.Range.From);
    shownFrom_ = static_cast<double>(fromSeconds_);
    // shownTo_ is kept at least one second after the start, so divisions by the span never see
    // zero.
    shownTo_ = static_cast<double>(std::max(MomentSeconds(trend.Range.To), fromSeconds_ + 1));
    // Records the width this trend was read for; resized_ compares the new width against it.
    readWidth_ = bucketsWanted();
    redraw();
}

void TrendChartView::setMarkers(const std::vector<ChartMarker>& markers)
{
    markers_ = markers;
    redraw();
}

void TrendChartView::setScales(const std::vector<SignalScale>& scales)
{
    scales_ = scales;
    redraw();
}

void TrendChartView::redraw()
{
    hideCursor();
    // Everything is rebuilt. Series and axes are removed and the axes are deleted, since
    // removeAxis hands their ownership back to the caller.
    chart()->removeAllSeries();
    for (QAbstractAxis* axis : chart()->axes()) {
        chart()->removeAxis(axis);
        delete axis;
    }
    auto* timeAxis = new QCategoryAxis;
    timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    timeAxis->setTruncateLabels(false); // the date at a new day is wider than its slot
    chart()->addAxis(timeAxis, Qt::AlignBottom);
    updateTimeAxis();

    const int valueTicks = std::max(3, static_cast<int>(chart()->plotArea().height()) / kValueLabelPixels);
    std::vector<std::optional<ValueRange>> seriesRanges;
    for (const TrendSeries& s : data_.Series)
        seriesRanges.push_back(SeriesRange(s));
    // ranges_ holds one range per series, in series order; showCursorAt takes its readout decimals
    // from it by the same index.
    ranges_ = ScaleRanges(seriesRanges, scales_, valueTicks, valueZoom_);
    // One axis per distinct scale: signals sharing a unit's scale share its axis.
    std::map<std::pair<double, double>, QCategoryAxis*> axes;
    for (size_t i = 0; i < data_.Series.size(); ++i) {
        const TrendSeries& source = data_.Series[i];
        const QColor color = kPalette[i % std::size(kPalette)];
        const ValueRange range = ranges_[i];
        // operator[] inserts a null slot for a new range, so axes.size() below already counts this
        // axis. The first axis goes on the left, in black with grid lines; the second goes right
        // and the third left again, each later one with labels in its series' color.
        QCategoryAxis*& valueAxis = axes[{range.Low, range.High}];
        if (valueAxis == nullptr) {
            valueAxis = new QCategoryAxis;
            valueAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
            valueAxis->setRange(range.Low, range.High);
            valueAxis->setStartValue(range.Low);
            const ValueTicks ticks = NiceTicks(range, valueTicks);
            for (const double v : ticks.Values)
                AppendLabel(valueAxis, ValueText(v, ticks.Decimals), v);
            valueAxis->setLabelsColor(axes.size() == 1 ? QColor(Qt::black) : color);
            valueAxis->setGridLineVisible(axes.size() == 1);
            chart()->addAxis(valueAxis, axes.size() % 2 == 1 ? Qt::AlignLeft : Qt::AlignRight);
        }
        // When there are fewer captions than series, the extra series fall back to their column
        // names.
        const QString caption = i < static_cast<size_t>(captions_.size()) ? captions_[static_cast<qsizetype>(i)]
                                                                          : QString::fromStdString(source.Column);
        const auto paths = TrendPaths(source, fromSeconds_);
        // The legend gives the range's lowest, highest, mean and last value.
        QString legend = caption;
        if (seriesRanges[i]) {
            const int decimals = NiceTicks(ranges_[i], kReadoutTicks).Decimals;
            legend += QStringLiteral("  ") +
                      QString::fromStdString(LegendText(SeriesStats(source), decimals, LocaleDecimalMark()));
        }
        // A series broken into several paths gets one line series per path. Only the first path
        // keeps a legend marker, so the signal is listed once.
        bool first = true;
        for (const ChartPath& path : paths) {
            auto* series = new QLineSeries;
            QList<QPointF> points;
            points.reserve(static_cast<qsizetype>(path.size()));
            for (const ChartPoint& p : path)
                points.append(QPointF(p.X, p.Y));
            series->replace(points);
            series->setPen(QPen(color, 1));
            series->setName(legend);
            // A path of one point draws no line, so its point is shown as a small marker instead.
            if (path.size() == 1) {
                series->setPointsVisible(true);
                series->setMarkerSize(kLoneBucketMarker);
            }
            chart()->addSeries(series);
            series->attachAxis(timeAxis);
            series->attachAxis(valueAxis);
            if (!first)
                for (QLegendMarker* marker : chart()->legend()->markers(series))
                    marker->setVisible(false);
            first = false;
        }
        if (paths.empty()) {
            // A signal without a value in the range still gets its legend entry.
            auto* series = new QLineSeries;
            series->setPen(QPen(color, 1));
            series->setName(caption + QStringLiteral(" (нет данных)"));
            chart()->addSeries(series);
            series->attachAxis(timeAxis);
            series->attachAxis(valueAxis);
        }
    }
    // With no series at all, the chart still gets a vertical axis, on 0..1.
    if (axes.empty()) {
        auto* valueAxis = new QCategoryAxis;
        valueAxis->setRange(0, 1);
        chart()->addAxis(valueAxis, Qt::AlignLeft);
    }
    if (!markers_.empty()) {
        // Along the top edge on an axis of their own, so no value scale moves them.
        auto* markAxis = new QValueAxis;
        markAxis->setRange(0, 1);
        markAxis->setVisible(false);
        chart()->addAxis(markAxis, Qt::AlignRight);
        auto* marks = new QScatterSeries;
        marks->setName(QStringLiteral("Журнал"));
        marks->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
        marks->setMarkerSize(kJournalMarker);
        marks->setColor(kJournalColor);
        marks->setBorderColor(kJournalColor);
        for (const ChartMarker& m : markers_)
            marks->append(static_cast<double>(m.Seconds), kJournalMarkerY);
        chart()->addSeries(marks);
        marks->attachAxis(timeAxis);
        marks->attachAxis(markAxis);
    }
}

void TrendChartView::updateTimeAxis()
{
    const auto axes = chart()->axes(Qt::Horizontal);
    auto* axis = axes.isEmpty() ? nullptr : qobject_cast<QCategoryAxis*>(axes.first());
    if (axis == nullptr)
        return;
    // Old labels are removed one by one before the new range is labelled.
    for (const QString& label : axis->categoriesLabels())
        axis->remove(label);
    axis->setRange(shownFrom_, shownTo_);
    axis->setStartValue(shownFrom_);
    const int maxTicks = std::max(2, static_cast<int>(chart()->plotArea().width()) / kTimeLabelPixels);
    // From a second after the axis start: Qt Charts shows no label on the very edge, and the
    // first tick shown is the one that carries the date.
    for (const TimeTick& tick : TimeTicks(static_cast<long long>(std::ceil(shownFrom_)) + 1,
                                          static_cast<long long>(std::floor(shownTo_)), maxTicks))
        AppendLabel(axis, QString::fromStdString(tick.Text), static_cast<double>(tick.Seconds));
}

int TrendChartView::bucketsWanted() const
{
    // One bucket per pixel column, with at least 50 even for a plot narrower than that.
    return std::max(kMinimumBuckets, static_cast<int>(chart()->plotArea().width()));
}

TimeRange TrendChartView::shownRange() const
{
    // The axis bounds are doubles; they are rounded to whole seconds for the read.
    return {SecondsMoment(std::llround(shownFrom_)), SecondsMoment(std::llround(shownTo_))};
}

int TrendChartView::pointCount() const
{
    int count = 0;
    // Only line series are counted, so journal marks are not included.
    for (const QAbstractSeries* series : chart()->series())
        if (const auto* line = qobject_cast<const QLineSeries*>(series))
            count += static_cast<int>(line->count());
    return count;
}

void TrendChartView::setTimeRange(double from, double to)
{
    // A span that is too short leaves the view unchanged. For example, zooming in on a 70 s span
    // by 0.8 would give 56 s, so it is dropped.
    if (to - from < kMinimumSpanSeconds)
        return;
    shownFrom_ = from;
    shownTo_ = to;
    updateTimeAxis();
    hideCursor();
    settle_.start();
}

void TrendChartView::zoomAt(double factor, double fraction)
{
    // The time under the cursor stays at the same fraction of the axis. From 0 to 1000 with
    // fraction 0.25 and factor 0.8, the pivot is 250 and the new range is 50..850.
    const double pivot = shownFrom_ + fraction * (shownTo_ - shownFrom_);
    setTimeRange(pivot - (pivot - shownFrom_) * factor, pivot + (shownTo_ - pivot) * factor);
}

void TrendChartView::panBy(double fraction)
{
    const double shift = fraction * (shownTo_ - shownFrom_);
    setTimeRange(shownFrom_ + shift, shownTo_ + shift);
}

void TrendChartView::zoomValues(double factor)
{
    // Factors multiply, so two Ctrl+wheel steps in give 0.64, and a factor of 1.0 restores the
    // unzoomed scales.
    valueZoom_ = factor == 1.0 ? 1.0 : valueZoom_ * factor;
    redraw();
}

double TrendChartView::secondsAtX(double widgetX) const
{
    const QRectF plot = chart()->plotArea();
    const QPointF scenePoint = mapToScene(QPoint(static_cast<int>(widgetX), 0));
    // The fraction falls outside 0..1 to the left or right of the plot; showCursorAt then hides
    // the cursor.
    const double fraction = plot.width() > 0 ? (scenePoint.x() - plot.left()) / plot.width() : 0;
    return shownFrom_ + fraction * (shownTo_ - shownFrom_);
}

QString TrendChartView::showCursorAt(double x)
{
    const QRectF plot = chart()->plotArea();
    // Outside the shown range, with no data, or before the plot has a width, the hairline is
    // hidden and the text is empty.
    if (data_.Series.empty() || plot.width() <= 0 || x < shownFrom_ || x > shownTo_) {
        hideCursor();
        return {};
    }
    QStringList lines;
    lines << QString::fromStdString(CursorTimeText(std::llround(x)));
    for (size_t i = 0; i < data_.Series.size(); ++i) {
        const QString caption = i < static_cast<size_t>(captions_.size())
                                    ? captions_[static_cast<qsizetype>(i)]
                                    : QString::fromStdString(data_.Series[i].Column);
        // The reading holds a bucket's minimum and maximum at x; when they differ, both are shown,
        // joined by an ellipsis.
        const auto reading = ReadingAt(data_.Series[i], fromSeconds_, data_.BucketSeconds, x);
        QString value = QStringLiteral("—");
        if (reading) {
            const ValueTicks ticks = NiceTicks(ranges_[i], kReadoutTicks);
            value = ValueText(reading->Min, ticks.Decimals);
            if (reading->Max != reading->Min)
                value += QStringLiteral(" … ") + ValueText(reading->Max, ticks.Decimals);
        }
        lines << caption + QStringLiteral(": ") + value;
    }
    // Seconds per pixel turn kMarkerReachPixels into a time distance, so the reach stays 4 pixels
    // at any zoom.
    const double pixelSeconds = (shownTo_ - shownFrom_) / plot.width();
    for (const ChartMarker* m : MarkersNear(markers_, x, kMarkerReachPixels * pixelSeconds))
        lines << QString::fromStdString(m->Text);
    cursorText_ = lines.join(QChar('\n'));
    const double sceneX = plot.left() + (x - shownFrom_) / (shownTo_ - shownFrom_) * plot.width();
    hairline_->setLine(sceneX, plot.top(), sceneX, plot.bottom());
    readout_->setText(cursorText_);
    const QRectF box = readout_->boundingRect();
    // The text sits 6 pixels right of the hairline, or left of it when it would pass the plot's
    // right edge.
    const double textX = sceneX + 6 + box.width() > plot.right() ? sceneX - 6 - box.width() : sceneX + 6;
    readout_->setPos(textX, plot.top() + 4);
    hairline_->setVisible(true);
    readout_->setVisible(true);
    return cursorText_;
}

void TrendChartView::hideCursor()
{
    cursorText_.clear();
    if (hairline_ != nullptr) {
        hairline_->setVisible(false);
        readout_->setVisible(false);
    }
}

void TrendChartView::wheelEvent(QWheelEvent* event)
{
    const QRectF plot = chart()->plotArea();
    // Horizontal-only wheel movement, or a plot with no width yet, is ignored without accepting
    // the event.
    if (plot.width() <= 0 || event->angleDelta().y() == 0)
        return;
    const double factor = event->angleDelta().y() > 0 ? kWheelZoomIn : 1.0 / kWheelZoomIn;
    if (event->modifiers() & Qt::ControlModifier)
        zoomValues(factor);
    else
        zoomAt(factor, std::clamp((event->position().x() - plot.left()) / plot.width(), 0.0, 1.0));
    event->accept();
}

void TrendChartView::mousePressEvent(QMouseEvent* event)
{
    // A left press starts panning and is not passed on to QChartView.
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
        showCursorAt(secondsAtX(event->position().x()));
        QChartView::mouseMoveEvent(event);
        return;
    }
    const double dx = event->position().x() - dragX_;
    dragX_ = event->position().x();
    // The content follows the mouse: dragging 100 pixels right on a 1000-pixel plot pans by -0.1,
    // a tenth of the span earlier.
    panBy(-dx / width);
    event->accept();
}

void TrendChartView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    QChartView::mouseReleaseEvent(event);
}

QImage TrendChartView::picture()
{
    hideCursor(); // back with the next mouse move
    return grab().toImage();
}

void TrendChartView::copyPicture()
{
    QGuiApplication::clipboard()->setImage(picture());
}

bool TrendChartView::printTo(QPrinter& printer)
{
    const QImage image = picture();
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QRect page = painter.viewport();
    const QString title =
        QStringLiteral("Тренд ") + QString::fromStdString(CursorTimeText(static_cast<long long>(shownFrom_))) +
        QStringLiteral(" – ") + QString::fromStdString(CursorTimeText(static_cast<long long>(shownTo_)));
    const QRect titleBox = painter.boundingRect(page, Qt::AlignLeft | Qt::AlignTop, title);
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignTop, title);
    // The picture starts one and a half title heights down and is scaled into the rest of the
    // page.
    QRect below = page.adjusted(0, titleBox.height() * 3 / 2, 0, 0);
    const QSize fitted = image.size().scaled(below.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(below.topLeft(), fitted), image);
    return painter.end();
}

void TrendChartView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(QStringLiteral("Сохранить как PNG..."), this, [this] {
        QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить тренд"), QString(),
                                                    QStringLiteral("PNG (*.png)"));
        if (path.isEmpty())
            return;
        // A name typed without any suffix gets .png appended; a name with another suffix is kept
        // as typed.
        if (QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".png");
        if (!picture().save(path, "PNG"))
            QMessageBox::warning(this, QStringLiteral("Сохранить тренд"),
                                 QStringLiteral("Не удалось записать ") + path);
    });
    menu.addAction(QStringLiteral("Копировать"), this, [this] { copyPicture(); });
    menu.addAction(QStringLiteral("Печать..."), this, [this] {
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageOrientation(QPageLayout::Landscape);
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() == QDialog::Accepted && !printTo(printer))
            QMessageBox::warning(this, QStringLiteral("Печать"), QStringLiteral("Принтер не принял тренд"));
    });
    menu.addAction(QStringLiteral("Сбросить масштаб значений"), this, [this] { zoomValues(1.0); });
    menu.exec(event->globalPos());
}

void TrendChartView::resizeEvent(QResizeEvent* event)
{
    QChartView::resizeEvent(event);
    // The time labels follow the new width at once; a new read waits until resizing has been quiet
    // for kResizeSettleMs.
    updateTimeAxis();
    resized_.start();
}

} // namespace orvex
