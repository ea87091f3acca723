/*
 * Shared helpers that turn numbers and strings into SQL literal text and map raw values to
 * physical values through a CalibrationTable. They also edit "name=value" parameter lines and
 * return unit caption lists, which are built once from kPlantUnits and then cached.
 */
#include "Utils.h"

#include "NumberText.h"
#include "PlantUnits.h"

#include <cmath>
#include <limits>

namespace orvex {

namespace {

constexpr int kNone = -1;

double Line(const CalibrationTable& t, int low, int high, double raw)
{
    // When both points have the same raw value there is no slope, so the low point's physical
    // value is returned.
    const double d = t.AVal[high] - t.AVal[low];
    if (d == 0.0)
        return t.FVal[low];
    return t.FVal[low] + (raw - t.AVal[low]) * (t.FVal[high] - t.FVal[low]) / d;
}

// Point other than skip with the greatest AVal strictly below limit (earlier on ties).
int GreatestBelow(const CalibrationTable& t, int skip, double limit)
{
    int best = kNone;
    for (int i = 0; i < t.Size; ++i) {
        if (i != skip && t.AVal[i] < limit && (best == kNone || t.AVal[i] > t.AVal[best]))
            best = i;
    }
    return best;
}

// Point other than skip with the smallest AVal strictly above limit (earlier on ties).
int SmallestAbove(const CalibrationTable& t, int skip, double limit)
{
    int best = kNone;
    for (int i = 0; i < t.Size; ++i) {
        if (i != skip && t.AVal[i] > limit && (best == kNone || t.AVal[i] < t.AVal[best]))
            best = i;
    }
    return best;
}

double CalibrateMany(double raw, const CalibrationTable& t)
{
    // A NaN raw value has no neighbours on either side; pass it on rather than pick a point.
    if (std::isnan(raw))
        return std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < t.Size; ++i) {
        // An exact match returns that point's value directly. When raw values are duplicated, the
        // earliest point wins.
        if (t.AVal[i] == raw)
            return t.FVal[i];
    }
    int low = GreatestBelow(t, kNone, raw);
    int high = SmallestAbove(t, kNone, raw);
    // With no point above raw, the line is extended through the largest raw point and the largest
    // point strictly below it. For AVal 0,10,20 and FVal 0,100,300, raw 25 gives 100 + 15 * 200 /
    // 10 = 400, while raw 15 falls between 10 and 20 and gives 200.
    if (high == kNone) {
        high = low;
        low = GreatestBelow(t, high, t.AVal[high]);
        // All points share one raw value, so there is no line to extend.
        if (low == kNone)
            return t.FVal[high];
    } else if (low == kNone) {
        low = high;
        high = SmallestAbove(t, low, t.AVal[low]);
        if (high == kNone)
            return t.FVal[low];
    }
    return Line(t, low, high, raw);
}

} // namespace

std::string SqlFloat(double value)
{
    if (!std::isfinite(value))
        return "NULL";
    return FloatToText(value);
}

std::string SqlQuote(const std::string& text)
{
    if (text.empty())
        return "NULL";
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (const char c : text) {
        if (c == '\'' || c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

double Calibrate(double raw, const CalibrationTable* table)
{
    // Size is checked before any index is used, so an out-of-range Size never leads to reads past
    // the arrays.
    if (table == nullptr || table->Size < 1 || table->Size > CalibrationTable::kMaxSize)
        return 0.0;
    if (table->Size == 1)
        return table->FVal[0];
    // Two points form a single line, which is used for interpolation and extrapolation alike.
    if (table->Size == 2)
        return Line(*table, 0, 1, raw);
    return CalibrateMany(raw, *table);
}

void SetConnectionParam(std::vector<std::string>& params, const std::string& name, const std::string& value)
{
    for (std::string& line : params) {
        // The name is matched anywhere in the line, not only before the "=".
        if (line.find(name) != std::string::npos) {
            line = name + "=" + value;
            return;
        }
    }
    params.push_back(name + "=" + value);
}

const std::vector<std::string>& UnitLongNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const PlantUnit& unit : kPlantUnits)
            list.emplace_back(unit.Caption);
        return list;
    }();
    return names;
}

const std::vector<std::string>& UnitShortNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const PlantUnit& unit : kPlantUnits)
            list.emplace_back(unit.ShortCaption);
        // The trailing empty entry is part of the cached list, so the list holds one more entry
        // than kPlantUnits.
        list.emplace_back();
        return list;
    }();
    return names;
}

} // namespace orvex
