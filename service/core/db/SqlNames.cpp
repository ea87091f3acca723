/*
 * Checks that a name is made only of ASCII letters, digits and "_", backquotes a name, and finds a
 * name in a list with each byte's letter case folded.
 */
#include "SqlNames.h"

#include <algorithm>
#include <cctype>

namespace orvex {

bool IsSqlIdentifier(const std::string& name)
{
    // The explicit ranges keep the check independent of the locale, so bytes above 127 always
    // fail; an empty name fails too.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

std::string QuoteName(const std::string& name)
{
    return "`" + name + "`";
}

int FindNameIgnoringCase(const std::vector<std::string>& names, const std::string& name)
{
    const auto equal = [&name](const std::string& known) {
        return known.size() == name.size() &&
               std::equal(known.begin(), known.end(), name.begin(),
                          [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
    };
    const auto found = std::find_if(names.begin(), names.end(), equal);
    // The first match wins when names holds duplicates.
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

} // namespace orvex
