#pragma once
// Fields of a select as numbers.

#include "SqlValue.h"

namespace orvex {

// A whole number field; false for NULL or any other text, value untouched.
bool FieldToWhole(const SqlVariant& field, long long& value);
// A decimal number field; false for NULL or any other text, value untouched.
bool FieldToNumber(const SqlVariant& field, double& value);

} // namespace orvex
