#pragma once
// A trend view (unit, signals, range, scale) kept between runs and shared as a file: an INI
// file of one section "[Trend]" that any viewer can open.

#include <string>
#include <vector>

namespace orvex {

struct TrendView {
    std::string Table;
    std::vector<std::string> Columns;
    int Range = 0;    // the range choice of the trend page (0: the last hour ... 4: chosen ... 7)
    std::string From; // "yyyy-mm-dd hh:nn" for a chosen range
    std::string To;
    int Scale = 0; // the scale choice of the trend page
    // Signals of other units kept on the chart, "table.column" each.
    std::vector<std::string> Kept;
    bool operator==(const TrendView&) const = default;
};

// Writes view to path (whole or not at all). False with error.
bool SaveTrendView(const std::string& path, const TrendView& view, std::string& error);

// Reads a view from path. False with error when the file is missing or is no view (no
// table, columns that are no names, choices out of range, unreadable times); view untouched.
bool LoadTrendView(const std::string& path, TrendView& view, std::string& error);

// Where the viewer keeps the view of its last run: $XDG_CONFIG_HOME/orvex/ORVEXVIEW-view.ini,
// or ~/.config/orvex/... without it; empty when neither is known.
std::string LastTrendViewPath();

} // namespace orvex
