#pragma once
// The queue database's statements name their values (":ORG", ":SKZID"); Firebird prepares
// statements with positional "?" markers. This turns the one into the other and keeps
// the names in order, so that values given by name can be put in their places.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct PositionalSql {
  std::string text;                // the statement with "?" for every placeholder
  std::vector<std::string> names;  // the placeholders in order, colon included
};

// A placeholder is a colon that does not follow another colon, followed by letters,
// digits and underscores (ASCII). Colons inside single-quoted literals and
// double-quoted names are text. A name used twice is two placeholders.
PositionalSql ToPositionalPlaceholders(std::string_view sql);

}  // namespace tarnwick
