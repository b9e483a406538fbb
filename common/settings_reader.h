#pragma once
// Reads a program's settings from an INI file exactly as IniFile's getters do, and
// keeps a note of what the operator should hear about: a value that is there but does
// not read as its type (the fallback is taken, as always), and lines of the file that
// reading passes over (named by their numbers only: a mistyped entry may hold a
// password). The notes never change a value; the program shows them where its operator
// looks (standard error, an error file).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_file.h"

namespace common {

// How many passed-over lines are named one by one; the rest are counted.
inline constexpr size_t kUnreadLinesNamed = 5;

class SettingsReader {
 public:
  // Notes the lines of `ini` that read as nothing at once.
  explicit SettingsReader(const IniFile& ini);

  const IniFile& ini() const { return ini_; }

  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view fallback) const {
    return ini_.GetString(section, key, fallback);
  }
  // As IniFile::GetInt; a value that is no number is noted:
  // "[Server] Port=abc is not a number; using 80".
  int32_t GetInt(std::string_view section, std::string_view key, int32_t fallback);
  // As IniFile::GetBool, noted as GetInt notes ("using 1" or "using 0").
  bool GetBool(std::string_view section, std::string_view key, bool fallback);

  void Note(std::string text) { notes_.push_back(std::move(text)); }
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  const IniFile& ini_;
  std::vector<std::string> notes_;
};

// A text from the file as a note quotes it: one line of printable text, shortened
// with "..." when it is long. Bytes from 0x80 up are kept (Windows-1251 text).
std::string QuotedForNote(std::string_view text);

// "[Section] Key=value" for notes, the value as QuotedForNote gives it.
std::string EntryForNote(std::string_view section, std::string_view key, std::string_view value);

}  // namespace common
