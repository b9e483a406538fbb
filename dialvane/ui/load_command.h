#pragma once
// The load window's rules for the subscriber number and the command it forms: a
// number of exactly eleven digits, the first not 0, with nothing but blanks around it,
// and "Load to +<number> ,, <full path>" (no loader given: the default one).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dialvane::ui {

std::optional<std::uint64_t> ParseSubscriberNumber(std::string_view text);

// The command's text in Windows-1251; the path is taken as the file system spells it.
std::string LoadCommand(std::uint64_t number, const std::filesystem::path& file);

}  // namespace dialvane::ui
