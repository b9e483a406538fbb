#pragma once
// The server addresses stored with the rows: matching them against the configured
// servers, and the four numbers a list row's address is written back from.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// `text` without the blanks and control characters around it.
std::string_view TrimBlanks(std::string_view text);

// Whether `address`, blanks around it removed, is one of `servers`, blanks around
// them removed.
bool IsConfiguredServer(std::string_view address, const std::vector<std::string>& servers);

using DottedNumbers = std::array<int32_t, 4>;

// The four integers of an address written as four dot-separated integers (blanks
// around the address aside), or nothing when it is not written so.
std::optional<DottedNumbers> SplitDottedAddress(std::string_view address);

// The numbers as decimal numbers joined by ".".
std::string JoinDottedAddress(const DottedNumbers& numbers);

}  // namespace tarnwick
