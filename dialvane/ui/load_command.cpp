/*
 * Checks the subscriber number typed in the load window and forms the "Load to" command from it
 * and a file path; LoadCommand expects a number that ParseSubscriberNumber has already accepted.
 */
#include "dialvane/ui/load_command.h"

#include <cstdio>

namespace dialvane::ui {

std::optional<std::uint64_t> ParseSubscriberNumber(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t end = text.find(' ', first);
  const std::string_view digits = text.substr(first, end - first);
  // Only blanks may follow the first run of characters, so "7916 1234567" is rejected even though
  // it holds eleven digits.
  if (end != std::string_view::npos && text.find_first_not_of(' ', end) != std::string_view::npos)
    return std::nullopt;
  if (digits.size() != 11 || digits.front() == '0') return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

std::string LoadCommand(std::uint64_t number, const std::filesystem::path& file) {
  char prefix[64];
  // The %011llu format pads to eleven digits, so an accepted number such as 79161234567 gives
  // "Load to +79161234567 ,, " with no padding at all.
  std::snprintf(prefix, sizeof prefix, "Load to +%011llu ,, ",
                static_cast<unsigned long long>(number));
  return prefix + file.string();
}

}  // namespace dialvane::ui
