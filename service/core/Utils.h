#pragma once
// Small helpers every unit of the service uses. Plain functions without hidden state; safe to
// call from the poll threads and the main thread at once.

#include "SignalSet.h"

#include <string>
#include <vector>

namespace orvex {

// A number as SQL text: the general 15-digit format with a point whatever the locale
// ("2.5", "3", "-0.25", "1E-5", "1E20"). NaN and infinities give NULL, which the database
// stores instead of refusing the statement.
std::string SqlFloat(double value);

// A text as an SQL string literal: apostrophe, backslash and double quote get a backslash
// before them; an empty text gives NULL (unquoted). Relies on backslash escapes being on.
std::string SqlQuote(const std::string& text);

// Physical value of raw through table: piecewise-linear between the nearest points, linear
// extrapolation through the two outermost distinct points on either side. 0 when table is
// null or its Size lies outside 1..511.
double Calibrate(double raw, const CalibrationTable* table);

// Replaces the first line of params that contains name (case-sensitive) by "name=value", or
// appends that line when none does.
void SetConnectionParam(std::vector<std::string>& params, const std::string& name, const std::string& value);

// Short captions of the plant units by object index, followed by one empty text that ends
// the list.
const std::vector<std::string>& UnitShortNames();
// The units' full captions in object index order, as the operator pages' choice lists show them.
const std::vector<std::string>& UnitLongNames();

} // namespace orvex
