#include "tarnwick/store/sql_placeholders.h"

namespace tarnwick {
namespace {

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

PositionalSql ToPositionalPlaceholders(std::string_view sql) {
  PositionalSql result;
  result.text.reserve(sql.size());
  char quote = 0;  // the quote character of the literal or name we are in
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      // A doubled quote closes and opens again, which leaves us inside.
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ':' && (i == 0 || sql[i - 1] != ':') && i + 1 < sql.size() &&
               IsNameCharacter(sql[i + 1])) {
      size_t end = i + 1;
      while (end < sql.size() && IsNameCharacter(sql[end]))
        ++end;
      result.names.emplace_back(sql.substr(i, end - i));
      result.text += '?';
      i = end - 1;
      continue;
    }
    result.text += c;
  }
  return result;
}

}  // namespace tarnwick
