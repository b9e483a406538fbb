// The INI reader over hostile settings files, and one change made to them.
//
// The input is the file's text, optionally followed by a zero byte and a change:
// section, key and value separated by zero bytes (a value missing means the key is
// removed). Properties:
// - the text comes back from ToText() byte for byte;
// - every lookup agrees with an independent reading of the file's lines written from
//   the rules in ini_file.h, and the one-pass Sections() agrees with it too;
// - integers read as an independent reading of the Delphi rules says;
// - a change either is refused with nothing changed, or Get() then gives the new value
//   (nothing after a removal), in the changed text read afresh as well, and every other
//   entry reads as before;
// - with further zero-separated keys and values after the first value, the entries
//   set together by SetEntries write the file that one Set after another writes;
// - the lines passed over are those the independent reading passes over, and the notes of
//   the settings reader name them by their numbers, never by their text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ini_file.h"
#include "common/settings_reader.h"

namespace {

using common::IniFile;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "INI file: %s\n", what);
  std::abort();
}

// The independent reading: one line at a time, as the header of ini_file.h states the
// rules.
std::string_view Trimmed(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  a = Trimmed(a);
  b = Trimmed(b);
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

struct OracleLine {
  enum Kind { kNothing, kOther, kSection, kEntry } kind = kNothing;
  std::string name;
  std::string value;
};

OracleLine ReadLine(std::string_view text) {
  const std::string_view line = Trimmed(text);
  if (line.empty() || line[0] == ';') return {};
  if (line[0] == '[' && line.find(']') != std::string_view::npos) {
    return {OracleLine::kSection, std::string(Trimmed(line.substr(1, line.find(']') - 1))), {}};
  }
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {OracleLine::kOther, {}, {}};
  std::string_view value = Trimmed(line.substr(equals + 1));
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  return {OracleLine::kEntry, std::string(Trimmed(line.substr(0, equals))), std::string(value)};
}

std::vector<OracleLine> ReadLines(std::string_view text) {
  std::vector<OracleLine> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(ReadLine(text.substr(0, end)));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

std::optional<std::string> OracleGet(const std::vector<OracleLine>& lines, std::string_view section,
                                     std::string_view key) {
  size_t i = 0;
  while (i < lines.size() &&
         !(lines[i].kind == OracleLine::kSection && SameName(lines[i].name, section)))
    ++i;
  for (++i; i < lines.size() && lines[i].kind != OracleLine::kSection; ++i) {
    if (lines[i].kind == OracleLine::kEntry && SameName(lines[i].name, key)) return lines[i].value;
  }
  return std::nullopt;
}

// Delphi's integers: an optional sign, then decimal digits that fit 32 bits signed, or
// "$" or "0x" and hexadecimal digits that fit 32 bits unsigned (wrapping).
std::optional<int32_t> OracleInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with('$')) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  const std::string_view digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  if (text.empty() || text.find_first_not_of(digits) != std::string_view::npos) return std::nullopt;
  const size_t first = std::min(text.find_first_not_of('0'), text.size());
  if (text.size() - first > (base == 16 ? 8u : 10u)) return std::nullopt;
  const uint64_t magnitude =
      first == text.size() ? 0 : std::stoull(std::string(text.substr(first)), nullptr, base);
  if (base == 10 && magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return std::nullopt;
  if (magnitude > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<int32_t>(negative ? 0u - static_cast<uint32_t>(magnitude)
                                       : static_cast<uint32_t>(magnitude));
}

struct Lookup {
  std::string section;
  std::string key;
  std::optional<std::string> value;
};

// Every section and key the file names, with what Get() gives for each.
std::vector<Lookup> Lookups(const IniFile& ini, const std::vector<OracleLine>& lines) {
  std::vector<Lookup> lookups;
  std::string section;
  for (const OracleLine& line : lines) {
    if (line.kind == OracleLine::kSection) section = line.name;
    if (line.kind == OracleLine::kEntry) lookups.push_back({section, line.name, {}});
  }
  for (Lookup& lookup : lookups)
    lookup.value = ini.Get(lookup.section, lookup.key);
  return lookups;
}

void CheckReading(const IniFile& ini, const std::vector<OracleLine>& lines) {
  for (const Lookup& lookup : Lookups(ini, lines)) {
    if (lookup.value != OracleGet(lines, lookup.section, lookup.key))
      Fail("Get() disagrees with the independent reading");
    if (lookup.value) {
      if (IniFile::ParseInt(*lookup.value) != OracleInt(*lookup.value))
        Fail("ParseInt() disagrees with the independent reading");
      if (ini.GetInt(lookup.section, lookup.key, 7) != OracleInt(*lookup.value).value_or(7))
        Fail("GetInt() does not give what ParseInt() reads");
    }
  }
  for (const common::IniSection& section : ini.Sections()) {
    for (const auto& [key, value] : section.entries()) {
      if (section.Get(key) != ini.Get(section.name(), key)) Fail("Sections() disagrees with Get()");
    }
  }
}

// The notes name the lines that read as nothing by their numbers alone, in order, five
// at most, and count the rest: a mistyped entry may hold a password.
void CheckNotes(const IniFile& ini, const std::vector<OracleLine>& lines) {
  const std::vector<IniFile::UnreadLine> unread = ini.UnreadLines();
  // Lines that are no section, entry or comment, and entries before the first section.
  std::vector<size_t> passed_over;
  bool in_section = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    in_section = in_section || lines[i].kind == OracleLine::kSection;
    if (lines[i].kind == OracleLine::kOther || (lines[i].kind == OracleLine::kEntry && !in_section))
      passed_over.push_back(i + 1);
  }
  if (unread.size() != passed_over.size()) Fail("other lines passed over");
  for (size_t i = 0; i < unread.size(); ++i) {
    if (unread[i].number != passed_over[i]) Fail("another line passed over");
  }
  std::vector<std::string> expected;
  for (size_t i = 0; i < unread.size() && i < common::kUnreadLinesNamed; ++i) {
    expected.push_back("line " + std::to_string(unread[i].number) +
                       (unread[i].kind == IniFile::UnreadLine::Kind::kNoEntry
                            ? " is no section, entry or comment; ignored"
                            : " stands before the first section; ignored"));
  }
  if (unread.size() > common::kUnreadLinesNamed) {
    expected.push_back(std::to_string(unread.size() - common::kUnreadLinesNamed) +
                       " more lines read as nothing; ignored");
  }
  if (common::SettingsReader(ini).notes() != expected) Fail("notes other than the line numbers");
}

std::vector<std::string_view> SplitAtZeros(std::string_view input) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t zero = input.find('\0');
    parts.push_back(input.substr(0, zero));
    if (zero == std::string_view::npos) return parts;
    input.remove_prefix(zero + 1);
  }
}

void CheckChange(const IniFile& before, const std::vector<OracleLine>& lines,
                 const std::vector<std::string_view>& change) {
  const std::string_view section = change[0];
  const std::string_view key = change.size() > 1 ? change[1] : std::string_view();
  const std::optional<std::string_view> value =
      change.size() > 2 ? std::optional(change[2]) : std::nullopt;
  IniFile after = before;
  try {
    if (value) {
      after.Set(section, key, *value);
    } else {
      after.Remove(section, key);
    }
  } catch (const std::invalid_argument&) {
    if (after.ToText() != before.ToText()) Fail("a refused change changed the file");
    return;
  }
  const std::optional<std::string> expected =
      value ? std::optional<std::string>(*value) : std::nullopt;
  if (after.Get(section, key) != expected) Fail("the changed key does not read as changed");
  const IniFile reread = IniFile::FromText(after.ToText());
  if (reread.Get(section, key) != expected) Fail("the changed text does not read as changed");
  CheckReading(reread, ReadLines(reread.ToText()));
  for (const Lookup& lookup : Lookups(before, lines)) {
    if (SameName(lookup.section, section) && SameName(lookup.key, key)) continue;
    if (reread.Get(lookup.section, lookup.key) != lookup.value)
      Fail("a change touched another entry");
  }
}

// Several entries set together write the file that one Set after another writes, and
// a refusal of any of them leaves the file as it was.
void CheckSetTogether(const IniFile& before, const std::vector<std::string_view>& change) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (size_t i = 1; i + 1 < change.size(); i += 2)
    entries.emplace_back(change[i], change[i + 1]);
  IniFile one_by_one = before;
  bool refused = false;
  try {
    for (const auto& [key, value] : entries)
      one_by_one.Set(change[0], key, value);
  } catch (const std::invalid_argument&) {
    refused = true;
  }
  IniFile together = before;
  try {
    together.SetEntries(change[0], entries);
  } catch (const std::invalid_argument&) {
    if (!refused) Fail("entries refused together that one by one were set");
    if (together.ToText() != before.ToText()) Fail("a refused SetEntries changed the file");
    return;
  }
  if (refused) Fail("entries set together that one by one were refused");
  if (together.ToText() != one_by_one.ToText()) Fail("SetEntries wrote another file than Set");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> parts =
      SplitAtZeros(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view text = parts[0];

  const IniFile ini = IniFile::FromText(text);
  if (ini.ToText() != text) Fail("the text does not come back byte for byte");
  const std::vector<OracleLine> lines = ReadLines(text);
  CheckReading(ini, lines);
  CheckNotes(ini, lines);
  if (parts.size() > 1) CheckChange(ini, lines, {parts.begin() + 1, parts.end()});
  if (parts.size() > 3) CheckSetTogether(ini, {parts.begin() + 1, parts.end()});
  return 0;
}
