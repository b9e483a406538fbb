#pragma once
// How the jobs write a station in their job log lines and modem commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dialvane {

// "+" and the number's digits.
std::string StationNumberText(std::uint64_t number);

// "  (  name  )" for a station the command named, empty otherwise. The name as the
// command gave it may end in blanks or control characters; they are not part of it.
std::string StationNameSuffix(const std::optional<std::string>& name);

}  // namespace dialvane
