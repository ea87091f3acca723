#pragma once
// The value of one field as the database layer hands it on: its text, or nullopt for NULL or no
// row. The select queue, the result rows and the readers of the records all speak it.

#include <optional>
#include <string>

namespace orvex {

using SqlVariant = std::optional<std::string>;

} // namespace orvex
