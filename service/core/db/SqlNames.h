#pragma once
// The one rule for names that go into a statement as a table or column: only Latin letters,
// digits and "_", so that a name read from a file, a table or the command line can never change
// what the statement does. Such a name goes in backquoted.

#include <string>
#include <vector>

namespace orvex {

// Not empty and made of Latin letters, digits and "_" alone.
bool IsSqlIdentifier(const std::string& name);

// "`name`" for a name that passed IsSqlIdentifier or comes from a fixed list.
std::string QuoteName(const std::string& name);

// Index of name in names ignoring the letter case, as the server compares column names; or -1.
int FindNameIgnoringCase(const std::vector<std::string>& names, const std::string& name);

} // namespace orvex
