/*
 * Computes what the trend chart draws: polylines from bucketed min/max points, value and time axis
 * ranges with their ticks, number and legend texts, and the reading or journal markers near a
 * cursor. Points carry an Offset in seconds from a chart start, so the functions that place them
 * take fromSeconds to put them on an absolute seconds axis. That axis is shared with TimeTicks and
 * the journal markers. Value axes come from ScaleRanges, which merges the signals of one unit and
 * applies AxisRange and ZoomRange; NiceTicks and TickText then give the labels.
 */
#include "ChartModel.h"

#include "DateTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace orvex {

namespace {

// One and a half rows: neighbours further apart than this, and more than one bucket apart, start a
// new path.
constexpr long long kGapSeconds = kRowSeconds * 3 / 2;
constexpr double kMarginFraction = 0.05;
constexpr long long kSecondsPerMinute = 60;
constexpr long long kSecondsPerDay = 86400;
// Spans shown around a flat line: a part of its size, or this much when it is 0.
constexpr double kFlatFraction = 0.01;
constexpr double kFlatZeroSpan = 1.0;

double X(const TrendPoint& p, long long fromSeconds)
{
    return static_cast<double>(fromSeconds + p.Offset);
}

bool GapBetween(const TrendPoint& a, const TrendPoint& b)
{
    return b.Bucket - a.Bucket > 1 && b.Offset - a.Offset > kGapSeconds;
}

// The end of p's stroke nearer to value.
double NearerEnd(const TrendPoint& p, double value)
{
    return std::abs(p.Min - value) <= std::abs(p.Max - value) ? p.Min : p.Max;
}

double Middle(const TrendPoint& p)
{
    return (p.Min + p.Max) / 2;
}

// Rounds up to 1, 2 or 5 times a power of ten: 0.7 gives 1, 3.2 gives 5 and 6 gives 10. The 1e-9
// keeps 2.0000000001 at 2. The input must be positive, since log10 is taken.
double RoundStep(double rough)
{
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0})
        if (rough <= factor * power * (1 + 1e-9))
            return factor * power;
    return 10 * power;
}

// Digits needed after the mark: 0.5 gives 1, 0.05 gives 2, and a step of 1 or more gives 0. The
// 1e-9 keeps 0.1 at 1 digit.
int StepDecimals(double step)
{
    return step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
}

} // namespace

std::vector<ChartPath> TrendPaths(const TrendSeries& series, long long fromSeconds)
{
    std::vector<ChartPath> paths;
    const auto& points = series.Points;
    for (size_t i = 0; i < points.size(); ++i) {
        const TrendPoint& p = points[i];
        const bool startsPath = i == 0 || GapBetween(points[i - 1], p);
        const bool endsPath = i + 1 == points.size() || GapBetween(p, points[i + 1]);
        if (startsPath)
            paths.emplace_back();
        // Never empty here, because the first point always opens a path.
        ChartPath& path = paths.back();
        const double x = X(p, fromSeconds);
        // The stroke is entered at the end nearest the last vertex, runs to the other end, and is
        // left at the end nearest the next point's middle. For example, min 2 and max 8, after a
        // vertex at 7 and before a middle of 6, give vertices 8, 2, 8 at one x.
        const double open = startsPath ? p.Min : NearerEnd(p, path.back().Y);
        const double far = open == p.Min ? p.Max : p.Min;
        const double close = endsPath ? far : NearerEnd(p, Middle(points[i + 1]));
        path.push_back({x, open});
        // A point with Min equal to Max adds a single vertex.
        if (far != open)
            path.push_back({x, far});
        if (close != far)
            path.push_back({x, close});
    }
    return paths;
}

// An empty series gives no range, which AxisRange turns into 0..1.
std::optional<ValueRange> SeriesRange(const TrendSeries& series)
{
    if (series.Points.empty())
        return std::nullopt;
    ValueRange range{series.Points.front().Min, series.Points.front().Max};
    for (const TrendPoint& p : series.Points) {
        range.Low = std::min(range.Low, p.Min);
        range.High = std::max(range.High, p.Max);
    }
    return range;
}

LegendStats SeriesStats(const TrendSeries& series)
{
    LegendStats stats;
    stats.Range = SeriesRange(series);
    // The mean comes from the series' own summary, not from the drawn points, and stays empty when
    // the summary counted nothing.
    if (series.Summary.Count > 0)
        stats.Mean = series.Summary.Sum / static_cast<double>(series.Summary.Count);
    stats.Last = series.Summary.Last;
    return stats;
}

std::string LegendText(const LegendStats& stats, int decimals, char decimalMark)
{
    const auto text = [&](const std::optional<double>& value) {
        return value ? TickText(*value, decimals, decimalMark) : std::string("—");
    };
    const auto low = stats.Range ? std::optional<double>(stats.Range->Low) : std::nullopt;
    const auto high = stats.Range ? std::optional<double>(stats.Range->High) : std::nullopt;
    return "мин " + text(low) + " макс " + text(high) + " ср. " + text(stats.Mean) + " посл. " + text(stats.Last);
}

std::string SeriesCaption(const TrendSeries& series, const std::string& unit, bool withTable)
{
    // Column "T1" of table "puf" with unit "°C" gives "puf: T1, °C"; without a unit the comma part
    // is dropped.
    return (withTable ? series.Table + ": " : std::string()) + series.Column + (unit.empty() ? "" : ", " + unit);
}

std::vector<TrendSignal> ChartSignals(const std::vector<TrendSignal>& kept, const std::string& table,
                                      const std::vector<std::string>& checked)
{
    // Kept signals come first in their order, then the checked columns of table; any duplicate is
    // added once.
    std::vector<TrendSignal> signals;
    const auto add = [&signals](const TrendSignal& signal) {
        if (std::find(signals.begin(), signals.end(), signal) == signals.end())
            signals.push_back(signal);
    };
    for (const TrendSignal& signal : kept)
        add(signal);
    for (const std::string& column : checked)
        add({table, column});
    return signals;
}

ValueTicks NiceTicks(const ValueRange& range, int maxTicks)
{
    ValueTicks ticks;
    const double span = range.High - range.Low;
    // A flat, inverted, NaN or infinite span gives no ticks; !(span > 0) also catches NaN.
    if (!(span > 0) || !std::isfinite(span))
        return ticks;
    const auto count = [&range](double step) {
        // Counts the multiples of step inside the range, ends included: 0..10 with step 2 counts
        // 6.
        return std::floor(range.High / step + 1e-9) - std::ceil(range.Low / step - 1e-9) + 1;
    };
    // The finest round step whose ticks still fit.
    double step = RoundStep(span / std::max(1, maxTicks));
    // Counting both ends can exceed maxTicks. With 0..10 and 5 ticks, step 2 gives 6 ticks, so the
    // step grows to RoundStep(3) = 5, giving 0, 5 and 10.
    while (count(step) > std::max(1, maxTicks))
        step = RoundStep(step * 1.5);
    ticks.Step = step;
    ticks.Decimals = StepDecimals(ticks.Step);
    const double first = std::ceil(range.Low / ticks.Step - 1e-9);
    for (double k = first; k * ticks.Step <= range.High + ticks.Step * 1e-9; ++k)
        ticks.Values.push_back(std::abs(k) < 0.5 ? 0.0 : k * ticks.Step); // no "-0"
    return ticks;
}

ValueRange AxisRange(const std::optional<ValueRange>& data, int maxTicks, bool includeZero)
{
    if (!data)
        return {0, 1};
    double low = data->Low;
    double high = data->High;
    if (includeZero) {
        low = std::min(low, 0.0);
        high = std::max(high, 0.0);
    }
    if (high - low <= 0) {
        // A flat line at v gets 1% of |v| on each side, so 100 becomes 99..101 before rounding; a
        // flat line at 0 gets -0.5..0.5.
        const double half = low == 0 ? kFlatZeroSpan / 2 : std::abs(low) * kFlatFraction;
        low -= half;
        high += half;
    } else {
        const double margin = (high - low) * kMarginFraction;
        // A bar range keeps its 0 on the axis edge when the data are all on one side of it.
        if (!(includeZero && low == 0))
            low -= margin;
        if (!(includeZero && high == 0))
            high += margin;
    }
    // Out to round numbers finer than the ticks, so the margin stays small.
    const double grain = RoundStep((high - low) / (2.0 * std::max(1, maxTicks)));
    return {std::floor(low / grain + 1e-9) * grain, std::ceil(high / grain - 1e-9) * grain};
}

std::string TickText(double value, int decimals, char decimalMark)
{
    char text[64];
    // Decimals outside 0..12 are clamped; snprintf truncates rather than writing past the buffer.
    std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 0, 12), value);
    std::string out = text;
    if (out.find_first_not_of("-0.") == std::string::npos && out.front() == '-')
        out.erase(0, 1); // "-0,0" reads like a fault
    std::replace(out.begin(), out.end(), '.', decimalMark);
    return out;
}

std::vector<ValueRange> ScaleRanges(const std::vector<std::optional<ValueRange>>& data,
                                    const std::vector<SignalScale>& scales, int maxTicks, double zoom)
{
    const auto scaleOf = [&scales](size_t i) { return i < scales.size() ? scales[i] : SignalScale{}; };
    // The data of each unit shared by Unit signals.
    std::map<std::string, std::optional<ValueRange>> units;
    for (size_t i = 0; i < data.size(); ++i) {
        const SignalScale scale = scaleOf(i);
        if (scale.Mode != ScaleMode::Unit || !data[i])
            continue;
        auto& unit = units[scale.Unit];
        // Unit signals sharing a unit get the union of their ranges: 0..5 and 3..9 both get an
        // axis built from 0..9.
        unit = unit ? ValueRange{std::min(unit->Low, data[i]->Low), std::max(unit->High, data[i]->High)} : *data[i];
    }
    std::vector<ValueRange> ranges;
    for (size_t i = 0; i < data.size(); ++i) {
        const SignalScale scale = scaleOf(i);
        // A Fixed scale whose High is not above Low is ignored, and its axis comes from the data.
        if (scale.Mode == ScaleMode::Fixed && scale.Fixed.High > scale.Fixed.Low) {
            ranges.push_back(scale.Fixed);
            continue;
        }
        // A unit whose signals all lack data gets an empty entry here, which AxisRange turns into
        // 0..1.
        ValueRange range = AxisRange(scale.Mode == ScaleMode::Unit ? units[scale.Unit] : data[i], maxTicks);
        if (zoom != 1.0)
            range = ZoomRange(range, zoom, 0.5);
        ranges.push_back(range);
    }
    return ranges;
}

ValueRange ZoomRange(const ValueRange& range, double factor, double fraction)
{
    // A factor below 1 narrows around the pivot and one above 1 widens: 0..10 with factor 0.5 and
    // fraction 0.5 gives 2.5..7.5. A fraction of 0 keeps Low fixed.
    const double pivot = range.Low + fraction * (range.High - range.Low);
    return {pivot - (pivot - range.Low) * factor, pivot + (range.High - pivot) * factor};
}

std::vector<TimeTick> TimeTicks(long long from, long long to, int maxTicks)
{
    static constexpr long long steps[] = {60,     120,     300,     600,     900,     1800,     3600,
                                          7200,   10800,   14400,   21600,   43200,   86400,    172800,
                                          604800, 1209600, 2592000, 5184000, 7776000, 15552000, 31536000};
    std::vector<TimeTick> ticks;
    if (to <= from || maxTicks < 1)
        return ticks;
    long long step = steps[std::size(steps) - 1];
    // Takes the finest step whose tick count fits, else the coarsest. For example, an hour with 7
    // ticks fits at 600 seconds, since 3600/600+1 = 7.
    for (const long long candidate : steps)
        if ((to - from) / candidate + 1 <= maxTicks) {
            step = candidate;
            break;
        }
    // Day steps count from midnight; a week's from a Monday (day 0, 30.12.1899, was a Saturday).
    const long long anchor = step >= 7 * kSecondsPerDay ? 2 * kSecondsPerDay : 0;
    // The first multiple of step after anchor at or past from. With from 1000, step 600 and anchor
    // 0, this gives 600, which is then moved on to 1200. The double modulo keeps negative times
    // right.
    long long first = from - ((from - anchor) % step + step) % step;
    if (first < from)
        first += step;
    long long previousDay = -1;
    for (long long t = first; t <= to; t += step) {
        const long long day = t / kSecondsPerDay;
        const TDateTime moment = SecondsMoment(t);
        std::string text;
        // Day steps show only the date; finer steps show the date on the first tick of each day
        // and the time alone on the rest.
        if (step >= kSecondsPerDay)
            text = FormatDateTime("dd.mm.yyyy", moment);
        else if (day != previousDay)
            text = FormatDateTime("dd.mm.yyyy hh:nn", moment);
        else
            text = FormatDateTime("hh:nn", moment);
        previousDay = day;
        ticks.push_back({t, text});
    }
    return ticks;
}

std::optional<TrendPoint> ReadingAt(const TrendSeries& series, long long fromSeconds, long long bucketSeconds, double x)
{
    const auto& points = series.Points;
    // A point counts only within one bucket of x, and at least within one row.
    const double reach = static_cast<double>(std::max(bucketSeconds, kRowSeconds));
    auto after = std::lower_bound(points.begin(), points.end(), x, [fromSeconds](const TrendPoint& p, double value) {
        return X(p, fromSeconds) < value;
    });
    std::optional<TrendPoint> best;
    double bestDistance = reach;
    // Only the first point at or after x and the one before it can be nearest; lower_bound relies
    // on the points ascending in time.
    for (auto it : {after, after == points.begin() ? points.end() : after - 1}) {
        if (it == points.end())
            continue;
        const double distance = std::abs(X(*it, fromSeconds) - x);
        // The strict < means a point exactly reach away is not taken, and on a tie the point at or
        // after x wins.
        if (distance < bestDistance) {
            best = *it;
            bestDistance = distance;
        }
    }
    return best;
}

std::string CursorTimeText(long long seconds)
{
    return FormatDateTime("dd.mm.yyyy hh:nn:ss", SecondsMoment(seconds));
}

std::vector<ChartMarker> JournalMarkers(const std::vector<JournalRow>& rows)
{
    std::vector<ChartMarker> markers;
    for (const JournalRow& row : rows) {
        TDateTime moment = 0;
        if (!ParseSqlDateTime(row.Moment, moment))
            continue;
        const long long seconds = MomentSeconds(moment);
        markers.push_back({seconds, FormatDateTime("hh:nn:ss", moment) + " " + row.Kind + ": " + row.Text});
    }
    // Rows whose moments do not parse are skipped above; stable_sort keeps rows of the same second
    // in journal order.
    std::stable_sort(markers.begin(), markers.end(),
                     [](const ChartMarker& a, const ChartMarker& b) { return a.Seconds < b.Seconds; });
    return markers;
}

std::vector<const ChartMarker*> MarkersNear(const std::vector<ChartMarker>& markers, double x, double reach)
{
    std::vector<const ChartMarker*> near;
    for (const ChartMarker& m : markers)
        if (std::abs(static_cast<double>(m.Seconds) - x) <= reach)
            near.push_back(&m);
    return near;
}

} // namespace orvex
