#include "tarnwick/store/schema_script.h"

#include "tarnwick/store/queue_schema_text.h"

namespace tarnwick {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void AddTrimmed(std::vector<std::string>& statements, std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  if (!text.empty()) statements.emplace_back(text);
}

}  // namespace

std::string_view QueueSchemaScript() {
  return kQueueSchemaText;
}

std::vector<std::string> SplitSqlScript(std::string_view script) {
  std::vector<std::string> statements;
  std::string current;
  char quote = 0;  // the quote character of the literal or name we are in
  for (size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (quote != 0) {
      // A doubled quote inside a literal is the quote itself and changes nothing here.
      if (c == quote) quote = 0;
      current += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      current += c;
    } else if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      const size_t end = script.find('\n', i);
      if (end == std::string_view::npos) break;
      i = end;
      current += '\n';
    } else if (c == ';') {
      AddTrimmed(statements, current);
      current.clear();
    } else {
      current += c;
    }
  }
  AddTrimmed(statements, current);
  return statements;
}

}  // namespace tarnwick
