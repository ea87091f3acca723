#pragma once
// What a trend chart draws, without any window: the lines with their breaks, the value range
// of each scale, round tick values with their texts, the time ticks and the value under a
// cursor. The window only copies these into its chart.
//
// Time on the chart is the naive local seconds of the stored rows (MomentSeconds), not an
// absolute instant: the rows carry the service PC's wall clock, so a summer-time change on the
// viewer's PC moves no point and the axis shows the times as stored.

#include "JournalQuery.h"
#include "TrendQuery.h"

#include <optional>
#include <string>
#include <vector>

namespace orvex {

// Rows are written once a minute: a step between two values longer than this is missing rows.
constexpr long long kRowSeconds = 60;

struct ChartPoint {
    double X = 0; // naive local seconds
    double Y = 0;
    bool operator==(const ChartPoint&) const = default;
};

// One unbroken stretch of a line.
using ChartPath = std::vector<ChartPoint>;

// The stretches of series drawn on a trend whose range starts at fromSeconds: a break wherever
// buckets without a value lie between two points (no rows, or rows with NULL) and the rows are
// more than a minute and a half apart. Each bucket is a vertical stroke from min to max, begun
// at the end nearer the previous bucket and ended at the end nearer the next one, so that a
// single spike is drawn once and not echoed by the return stroke.
std::vector<ChartPath> TrendPaths(const TrendSeries& series, long long fromSeconds);

struct ValueRange {
    double Low = 0;
    double High = 1;
    bool operator==(const ValueRange&) const = default;
};

// Lowest min and highest max of series; nullopt when it has no point.
std::optional<ValueRange> SeriesRange(const TrendSeries& series);

// What the legend says of a line over the range: lowest and highest (from the buckets, which keep
// both exactly), the mean of the rows with a value and the latest value (from the summary).
struct LegendStats {
    std::optional<ValueRange> Range;
    std::optional<double> Mean;
    std::optional<double> Last;
};
LegendStats SeriesStats(const TrendSeries& series);

// "мин a макс b ср. c посл. d" with decimals places and decimalMark, "—" for what is unknown.
std::string LegendText(const LegendStats& stats, int decimals, char decimalMark);

// A line's name: the column with its unit ("RVF1, м3/ч"), after its table ("pu1: TPST_1") when
// the chart holds lines of more than one unit.
std::string SeriesCaption(const TrendSeries& series, const std::string& unit, bool withTable);

// The signals a chart draws: those kept from other units, then the current unit's checked columns,
// each once.
std::vector<TrendSignal> ChartSignals(const std::vector<TrendSignal>& kept, const std::string& table,
                                      const std::vector<std::string>& checked);

// Tick values on round numbers (1, 2 or 5 times a power of ten) within range, at most
// maxTicks of them, with the decimals their step needs.
struct ValueTicks {
    double Step = 1;
    int Decimals = 0;
    std::vector<double> Values;
};
ValueTicks NiceTicks(const ValueRange& range, int maxTicks);

// The axis range for data: widened by a small margin and out to round tick values, so the data
// fills most of the height whatever its size (a density moving 1.30-1.35 included). A flat
// line gets a span around it; no data gets 0..1. includeZero: the range reaches 0 (bars).
ValueRange AxisRange(const std::optional<ValueRange>& data, int maxTicks, bool includeZero = false);

// value with decimals places and decimalMark ("," where the viewer's locale uses it).
std::string TickText(double value, int decimals, char decimalMark);

enum class ScaleMode {
    Auto,  // the signal's own range
    Fixed, // Low..High as given
    Unit,  // one range for every Unit signal with the same unit
};

struct SignalScale {
    ScaleMode Mode = ScaleMode::Auto;
    ValueRange Fixed;
    std::string Unit;
};

// The value range of each signal from its data and scale (scales.size() == data.size(); a
// missing scale counts as Auto). zoom (1: none, below 1: in) narrows the Auto and Unit ranges
// about their middle; Fixed ranges stay as given.
std::vector<ValueRange> ScaleRanges(const std::vector<std::optional<ValueRange>>& data,
                                    const std::vector<SignalScale>& scales, int maxTicks, double zoom = 1.0);

// range narrowed (factor below 1) or widened about the value at fraction 0..1 from Low.
ValueRange ZoomRange(const ValueRange& range, double factor, double fraction);

struct TimeTick {
    long long Seconds = 0; // naive local seconds
    std::string Text;
    bool operator==(const TimeTick&) const = default;
};

// Ticks on whole minutes, hours or days of the wall clock within from..to, at most maxTicks.
// The first tick and each tick on a new day carry the date with its year ("dd.mm.yyyy hh:nn";
// only the date for steps of days); the others "hh:nn".
std::vector<TimeTick> TimeTicks(long long from, long long to, int maxTicks);

// The value under a cursor at x (naive local seconds) on a trend starting at fromSeconds: the
// point nearest x within one bucket (at least a minute); nullopt in a gap or off the data.
std::optional<TrendPoint> ReadingAt(const TrendSeries& series, long long fromSeconds, long long bucketSeconds,
                                    double x);

// "dd.mm.yyyy hh:nn:ss" of naive local seconds, as the cursor shows it.
std::string CursorTimeText(long long seconds);

// A journal row on the trend: a mark at its time with its text.
struct ChartMarker {
    long long Seconds = 0; // naive local seconds
    std::string Text;      // "hh:nn:ss Вид: сообщение"
};

// The marks of journal rows (rows with an unreadable time are left out), oldest first.
std::vector<ChartMarker> JournalMarkers(const std::vector<JournalRow>& rows);

// The marks within reach seconds of x.
std::vector<const ChartMarker*> MarkersNear(const std::vector<ChartMarker>& markers, double x, double reach);

} // namespace orvex
