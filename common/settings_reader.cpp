/*
 * Fills SettingsReader's notes. The constructor records the lines that IniFile could not place,
 * and GetInt and GetBool take the fallback for a bad value while noting it.
 */
#include "common/settings_reader.h"

#include <optional>

namespace common {
namespace {

constexpr size_t kLongestQuote = 40;

// Digits with an optional sign: a number, but one that does not fit.
bool IsDecimal(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string QuotedForNote(std::string_view text) {
  std::string quoted;
  // At most kLongestQuote (40) bytes are kept, and "..." marks the cut. Control bytes and DEL
  // become '?', so a note stays on one line.
  for (const char c : text.substr(0, kLongestQuote)) {
    const auto byte = static_cast<unsigned char>(c);
    quoted += (byte < 0x20 || byte == 0x7F) ? '?' : c;
  }
  if (text.size() > kLongestQuote) quoted += "...";
  return quoted;
}

std::string EntryForNote(std::string_view section, std::string_view key, std::string_view value) {
  return "[" + QuotedForNote(section) + "] " + QuotedForNote(key) + "=" + QuotedForNote(value);
}

SettingsReader::SettingsReader(const IniFile& ini) : ini_(ini) {
  const std::vector<IniFile::UnreadLine> unread = ini.UnreadLines();
  // With 8 unread lines, the first 5 are named one by one, and a single note says "3 more lines
  // read as nothing; ignored".
  for (size_t i = 0; i < unread.size() && i < kUnreadLinesNamed; ++i) {
    const IniFile::UnreadLine& line = unread[i];
    // The line itself is not quoted: a mistyped entry may hold a password.
    Note("line " + std::to_string(line.number) + " " +
         (line.kind == IniFile::UnreadLine::Kind::kNoEntry
              ? "is no section, entry or comment; ignored"
              : "stands before the first section; ignored"));
  }
  if (unread.size() > kUnreadLinesNamed) {
    Note(std::to_string(unread.size() - kUnreadLinesNamed) +
         " more lines read as nothing; ignored");
  }
}

int32_t SettingsReader::GetInt(std::string_view section, std::string_view key, int32_t fallback) {
  const std::optional<std::string> value = ini_.Get(section, key);
  if (!value) return fallback;
  if (const std::optional<int32_t> number = IniFile::ParseInt(*value)) return *number;
  // ParseInt failed here. IsDecimal tells "99999999999", which only overflows int32, apart from
  // texts such as "12a" or a bare "-".
  Note(EntryForNote(section, key, *value) +
       (IsDecimal(*value) ? " is out of range" : " is not a number") + "; using " +
       std::to_string(fallback));
  return fallback;
}

bool SettingsReader::GetBool(std::string_view section, std::string_view key, bool fallback) {
  // A true fallback reaches GetInt as 1, and any nonzero number reads as true, so "2" is true and
  // "0" is false.
  return GetInt(section, key, fallback ? 1 : 0) != 0;
}

}  // namespace common
