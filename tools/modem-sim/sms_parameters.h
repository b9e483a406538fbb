#pragma once
// The parameters of an SMS command as the modem reads them after "=": numbers and
// quoted strings separated by commas, any of them possibly left out ("+CSMP=,,0,0").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modemsim {

struct AtParameter {
  std::string text;  // without the quotes; blanks around an unquoted value removed
  bool quoted = false;
  bool Omitted() const { return text.empty() && !quoted; }
};

// Empty `args` give no parameters, "1," two (the second omitted). nullopt when a
// quote is not closed or anything but blanks stands between a closing quote and the
// next comma.
std::optional<std::vector<AtParameter>> SplitParameters(std::string_view args);

// The unquoted decimal value of `parameter` when it lies within [least, most].
std::optional<int> NumberParameter(const AtParameter& parameter, int least, int most);

}  // namespace modemsim
