#include "tools/modem-sim/sms_parameters.h"

#include <algorithm>

namespace modemsim {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::vector<AtParameter>> SplitParameters(std::string_view args) {
  std::vector<AtParameter> parameters;
  if (Trimmed(args).empty()) return parameters;
  size_t position = 0;
  while (true) {
    AtParameter parameter;
    while (position < args.size() && IsBlank(args[position]))
      ++position;
    if (position < args.size() && args[position] == '"') {
      const size_t close = args.find('"', position + 1);
      if (close == std::string_view::npos) return std::nullopt;
      parameter.text = std::string(args.substr(position + 1, close - position - 1));
      parameter.quoted = true;
      position = close + 1;
      while (position < args.size() && IsBlank(args[position]))
        ++position;
      if (position < args.size() && args[position] != ',') return std::nullopt;
    } else {
      const size_t comma = std::min(args.find(',', position), args.size());
      const std::string_view value = Trimmed(args.substr(position, comma - position));
      if (value.find('"') != std::string_view::npos) return std::nullopt;
      parameter.text = std::string(value);
      position = comma;
    }
    parameters.push_back(std::move(parameter));
    if (position >= args.size()) return parameters;
    ++position;  // the comma
  }
}

std::optional<int> NumberParameter(const AtParameter& parameter, int least, int most) {
  if (parameter.quoted || parameter.text.empty() || parameter.text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : parameter.text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < least || value > most) return std::nullopt;
  return value;
}

}  // namespace modemsim
