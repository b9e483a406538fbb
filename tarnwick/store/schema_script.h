#pragma once
// The queue database's schema (schema.sql, compiled into the program) and the
// splitting of such a script into the statements the database runs one by one.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The text of schema.sql.
std::string_view QueueSchemaScript();

// The statements of `script`, in order, each without its ";" and surrounding blanks.
// "--" starts a comment that runs to the end of the line; ";" and "--" inside single-
// quoted literals or double-quoted names are text. Empty statements are left out.
std::vector<std::string> SplitSqlScript(std::string_view script);

}  // namespace tarnwick
