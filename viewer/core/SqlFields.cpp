/*
 * Parses select fields into numbers. FieldToWhole needs the whole text to be an integer, so "12.5"
 * or " 12" fail, while FieldToNumber defers to TryTextToDouble.
 */
#include "SqlFields.h"

#include "NumberText.h"

#include <charconv>

namespace orvex {

bool FieldToWhole(const SqlVariant& field, long long& value)
{
    if (!field || field->empty())
        return false;
    long long parsed = 0;
    const char* end = field->data() + field->size();
    const auto [ptr, ec] = std::from_chars(field->data(), end, parsed);
    if (ec != std::errc() || ptr != end)
        return false;
    value = parsed;
    return true;
}

bool FieldToNumber(const SqlVariant& field, double& value)
{
    return field && TryTextToDouble(*field, value);
}

} // namespace orvex
