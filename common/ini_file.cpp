/*
 * Keeps an INI file as a vector of Line records, each holding its text and its original line end.
 * Lines are re-parsed with Parse on every lookup instead of being indexed, so unchanged lines are
 * written back byte for byte. Lookups go through FindSection, then SectionEnd and FindEntry within
 * that header's range. Set, SetEntries and Remove change, insert or erase single lines. Load reads
 * a bounded number of bytes into FromText, and Save writes ToText to a temporary sibling file that
 * it renames over the target. Sections returns a one-pass snapshot as IniSection copies.
 */
#include "common/ini_file.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/private_file.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// Used for lines this code adds, and for a last line it has to complete; lines that were read keep
// their own ends.
constexpr std::string_view kAddedLineEnd = "\r\n";

// '\n' is not counted as blank, because FromText has already split on it and CheckWritable rejects
// it.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A text that is all blanks becomes empty, which Parse takes as a blank line.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares byte by byte, so bytes outside ASCII match only themselves. Case folding never changes
// length, so unequal sizes fail at once. The texts are compared as given; this function trims
// nothing.
bool NamesMatch(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Removes one pair only, and only when both ends hold the same quote: "x' keeps both quotes, a
// lone quote is kept, and "" becomes empty.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// What reading makes of a line.
struct ParsedLine {
  // kOther is any line that is not blank, not a comment and not a complete header, and that has no
  // '='.
  enum class Kind { kBlank, kComment, kSection, kEntry, kOther };
  Kind kind = Kind::kBlank;
  std::string_view name;   // section or key, trimmed
  std::string_view value;  // trimmed, quotes still on
};

// Order matters. A leading ';' makes a comment before '=' is looked for. A '[' line that has a ']'
// is a header even if it holds '='. A '[' line without ']' falls through, so [a=b is an entry with
// key [a and value b.
ParsedLine Parse(std::string_view text) {
  const std::string_view line = Trim(text);
  if (line.empty()) return {ParsedLine::Kind::kBlank, {}, {}};
  if (line.front() == ';') return {ParsedLine::Kind::kComment, {}, {}};
  if (line.front() == '[') {
    // Text after the closing bracket is ignored; without one the line is no header.
    const size_t close = line.find(']');
    if (close != std::string_view::npos) {
      // close is at least 1 here, because line starts with '['; so close - 1 cannot wrap, and []
      // gives an empty name.
      return {ParsedLine::Kind::kSection, Trim(line.substr(1, close - 1)), {}};
    }
  }
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {ParsedLine::Kind::kOther, {}, {}};
  // Only the first '=' splits the line: a=b=c gives key a and value b=c.
  return {ParsedLine::Kind::kEntry, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

// The value as it must be written so that reading gives back exactly `value`.
std::string EncodeValue(std::string_view value) {
  // A value is kept as is only when trimming and unquoting leave it unchanged. The value 'x'
  // (quotes included) would read back as x, so it is written as "'x'", whose outer pair reading
  // removes.
  if (Unquote(Trim(value)) == value) return std::string(value);
  return '"' + std::string(value) + '"';
}

// Returns -1 for a byte that is no digit, or a digit too large for `base`: 'a' counts only in base
// 16.
int DigitValue(char c, int base) {
  int digit = -1;
  if (c >= '0' && c <= '9') {
    digit = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    digit = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    digit = c - 'A' + 10;
  }
  return digit < base ? digit : -1;
}

// Delphi's StrToIntDef after its INI class has turned a leading "0x" into "$".
std::optional<int32_t> ParseInteger(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  // The sign must come before the prefix: -$10 and -0x10 are accepted, while $-10 fails at the
  // '-'.
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Empty text, or a sign or prefix with no digits after it, gives nothing.
  if (i == text.size()) return std::nullopt;
  // Hexadecimal fills all 32 bits and wraps, as Delphi's does; decimal must fit.
  const uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + digit;
    // The check follows every digit, so magnitude stays below limit * 16 + 16 and the 64-bit
    // product cannot overflow. Leading zeros are harmless.
    if (magnitude > limit) return std::nullopt;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  // Negation happens in unsigned arithmetic: -2147483648 has magnitude 0x80000000, which negates
  // to itself and reads as INT32_MIN. $FFFFFFFF keeps bits 0xFFFFFFFF and reads as -1.
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Each rule stops a written line from reading back as something else. A ']' would end the header
// early, a '=' would split the key, and a key beginning with ';' or '[' could be taken for a
// comment or a header. Values may hold ']' or ';', because the key starts the line.
void CheckWritable(std::string_view section, std::string_view key, std::string_view value) {
  auto reject = [](std::string_view what, std::string_view text, std::string_view why) {
    throw std::invalid_argument("INI " + std::string(what) + " \"" + std::string(text) +
                                "\" cannot be written: " + std::string(why));
  };
  if (HasLineBreak(section)) reject("section", section, "it holds a line break");
  if (section.find(']') != std::string_view::npos) reject("section", section, "it holds ']'");
  if (HasLineBreak(key)) reject("key", key, "it holds a line break");
  if (key.find('=') != std::string_view::npos) reject("key", key, "it holds '='");
  if (!key.empty() && (key.front() == ';' || key.front() == '[')) {
    reject("key", key, "it would read as a comment or a section header");
  }
  if (HasLineBreak(value)) reject("value of key", key, "the value holds a line break");
}

// Makes eight hex digits from one 32-bit draw, lowest nibble first, so that saves running at the
// same time are unlikely to share a temporary name.
std::string RandomHex() {
  std::random_device random;
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint32_t bits = random(), i = 0; i < 8; ++i, bits >>= 4)
    hex += kDigits[bits & 0xF];
  return hex;
}

}  // namespace

bool IniNamesMatch(std::string_view a, std::string_view b) {
  return NamesMatch(a, b);
}

IniFile IniFile::Load(const std::filesystem::path& path) {
  auto fail = [&path](const std::string& why) {
    throw std::runtime_error("cannot read INI file \"" + path.string() + "\": " + why);
  };
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // This test comes before the one on `error`, so a missing path gives an empty INI whatever
  // `error` holds.
  if (status.type() == fs::file_type::not_found) return IniFile{};
  if (error) fail(error.message());
  if (fs::is_directory(status)) fail("it is a folder");
  // A pipe would block the program until somebody writes to it, and a device may never
  // end: only a file is read.
  if (!fs::is_regular_file(status)) fail("it is not a regular file");
  // The size is checked before any byte is read, so an oversized file is refused at once.
  const uintmax_t size = fs::file_size(path, error);
  if (error) fail(error.message());
  if (size > kMaxFileSize) {
    fail("it holds " + std::to_string(size) + " bytes, more than the " +
         std::to_string(kMaxFileSize) + " a settings file may have");
  }

  // Binary mode, so that CR LF ends reach FromText unchanged and are kept per line.
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open it");
  std::string bytes;
  char buffer[4096];
  // The read that reaches the end fails but leaves its bytes counted in gcount, hence the second
  // condition. The loop stops once a read yields nothing.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
    // It may grow while it is read.
    if (bytes.size() > kMaxFileSize)
      fail("it grew past " + std::to_string(kMaxFileSize) + " bytes");
  }
  // Reaching the end sets failbit as well, so only badbit is treated as a read error.
  if (in.bad()) fail("read error");
  return FromText(bytes);
}

// Splits on '\n' only and keeps each line's end, with a CR before the '\n' counted as part of the
// end. For a, CR LF, b the lines are {a, CR LF} and {b, empty}. Text ending in '\n' adds no empty
// last line, and empty text gives no lines, so ToText returns the input exactly.
IniFile IniFile::FromText(std::string_view text) {
  IniFile ini;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos) {
      ini.lines_.push_back({std::string(text), ""});
      break;
    }
    std::string_view line = text.substr(0, newline);
    std::string end = "\n";
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      end = "\r\n";
    }
    ini.lines_.push_back({std::string(line), std::move(end)});
    text.remove_prefix(newline + 1);
  }
  return ini;
}

std::string IniFile::ToText() const {
  std::string text;
  for (const Line& line : lines_) {
    text += line.text;
    text += line.end;
  }
  return text;
}

// Any failure once the temporary file may exist goes through `fail`, which removes that file
// before throwing. `path` itself is touched only by the final rename.
void IniFile::Save(const std::filesystem::path& path, Access access) const {
  fs::path temporary = path;
  temporary += "." + RandomHex() + ".tmp";
  auto fail = [&](const std::string& why) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw std::runtime_error("cannot write INI file \"" + path.string() + "\": " + why);
  };

  const std::string text = ToText();
  if (access == Access::kOwnerOnly) {
    try {
      WritePrivateFile(temporary, text);
    } catch (const std::runtime_error& e) {
      // Nothing to remove: the file it could not make whole is gone already.
      throw std::runtime_error("cannot write INI file \"" + path.string() + "\": " + e.what());
    }
  } else {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot create the temporary file \"" + temporary.string() + "\"");
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // close flushes the buffer, so the stream is checked after it to catch errors from buffered
    // writes.
    out.close();
    if (!out) fail("write error on the temporary file \"" + temporary.string() + "\"");
  }

  // The file may hold passwords; replacing it must not widen who can read them.
  std::error_code error;
  // If status fails, `old` is not a known status, exists is false and the copy is skipped. A new
  // file then keeps the permissions the temporary file was created with.
  const fs::file_status old = fs::status(path, error);
  if (access == Access::kKeep && fs::exists(old)) {
    fs::permissions(temporary, old.permissions(), fs::perm_options::replace, error);
    if (error) fail(error.message());
  }
  // The temporary file sits beside `path`, so the rename stays within one folder and replaces any
  // existing file.
  fs::rename(temporary, path, error);
  if (error) fail(error.message());
}

// A linear scan that re-parses every line and stops at the first header of the name; later headers
// of that name are never reached by Get, Set or Remove.
std::optional<size_t> IniFile::FindSection(std::string_view section) const {
  section = Trim(section);
  for (size_t i = 0; i < lines_.size(); ++i) {
    const ParsedLine parsed = Parse(lines_[i].text);
    if (parsed.kind == ParsedLine::Kind::kSection && NamesMatch(parsed.name, section)) return i;
  }
  return std::nullopt;
}

// Stops at the next header of any name, even a repeat of this one, or at the end of the lines.
size_t IniFile::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && Parse(lines_[i].text).kind != ParsedLine::Kind::kSection)
    ++i;
  return i;
}

// Only the lines between this header and the next are searched, and the first matching key wins.
std::optional<size_t> IniFile::FindEntry(size_t header, std::string_view key) const {
  key = Trim(key);
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    const ParsedLine parsed = Parse(lines_[i].text);
    if (parsed.kind == ParsedLine::Kind::kEntry && NamesMatch(parsed.name, key)) return i;
  }
  return std::nullopt;
}

// Only the last line can have an empty end, so the fix-up below applies only when appending at
// lines_.size().
void IniFile::InsertLine(size_t index, std::string text) {
  // A last line without a line end gets one, or the new line would run on from it.
  if (index > 0 && lines_[index - 1].end.empty()) lines_[index - 1].end = kAddedLineEnd;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index),
                Line{std::move(text), std::string(kAddedLineEnd)});
}

// The value is unquoted once, after Parse has trimmed it. A missing section and a missing key both
// give nothing.
std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  const std::optional<size_t> header = FindSection(section);
  if (!header) return std::nullopt;
  const std::optional<size_t> entry = FindEntry(*header, key);
  if (!entry) return std::nullopt;
  return std::string(Unquote(Parse(lines_[*entry].text).value));
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view fallback) const {
  std::optional<std::string> value = Get(section, key);
  return value ? std::move(*value) : std::string(fallback);
}

std::optional<int32_t> IniFile::ParseInt(std::string_view value) {
  return ParseInteger(value);
}

// Numbers count from 1, as an editor shows them. Entries under a later header that repeats a name
// are not listed here.
std::vector<IniFile::UnreadLine> IniFile::UnreadLines() const {
  std::vector<UnreadLine> unread;
  bool in_section = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    switch (Parse(lines_[i].text).kind) {
      case ParsedLine::Kind::kSection:
        in_section = true;
        break;
      case ParsedLine::Kind::kOther:
        unread.push_back({i + 1, lines_[i].text, UnreadLine::Kind::kNoEntry});
        break;
      case ParsedLine::Kind::kEntry:
        if (!in_section) {
          unread.push_back({i + 1, lines_[i].text, UnreadLine::Kind::kBeforeFirstSection});
        }
        break;
      case ParsedLine::Kind::kBlank:
      case ParsedLine::Kind::kComment:
        break;
    }
  }
  return unread;
}

int32_t IniFile::GetInt(std::string_view section, std::string_view key, int32_t fallback) const {
  const std::optional<std::string> value = Get(section, key);
  if (!value) return fallback;
  // Unparsable text also gives the fallback: 12abc gives it, and $1F gives 31.
  return ParseInteger(*value).value_or(fallback);
}

bool IniFile::GetBool(std::string_view section, std::string_view key, bool fallback) const {
  // A fallback of true is passed as 1, so a missing key stays true. Values 2 and -1 are true, 0x0
  // is false.
  return GetInt(section, key, fallback ? 1 : 0) != 0;
}

std::vector<IniSection> IniFile::Sections() const {
  std::vector<IniSection> sections;
  std::unordered_set<std::string> seen;  // names in lower case
  IniSection* current = nullptr;         // null before the first header and in repeats
  for (const Line& line : lines_) {
    const ParsedLine parsed = Parse(line.text);
    if (parsed.kind == ParsedLine::Kind::kSection) {
      std::string lower(parsed.name);
      for (char& c : lower)
        c = AsciiLower(c);
      // Reset at every header, so entries under a repeated name are skipped until the next new
      // name.
      current = nullptr;
      // insert fails for a name already seen in any ASCII case, such as [Main] after [MAIN].
      if (seen.insert(std::move(lower)).second) {
        sections.emplace_back();
        sections.back().name_ = std::string(parsed.name);
        // current points into `sections`. emplace_back may move the elements, but current is
        // always reset to the new back right after it, so it never points at a moved element.
        current = &sections.back();
      }
    } else if (parsed.kind == ParsedLine::Kind::kEntry && current != nullptr) {
      // Repeated keys are all kept, in file order, and IniSection::Get returns the first of them.
      current->entries_.emplace_back(std::string(parsed.name), std::string(Unquote(parsed.value)));
    }
  }
  return sections;
}

std::optional<std::string> IniSection::Get(std::string_view key) const {
  key = Trim(key);
  for (const auto& [name, value] : entries_) {
    if (NamesMatch(name, key)) return value;
  }
  return std::nullopt;
}

std::string IniSection::GetString(std::string_view key, std::string_view fallback) const {
  std::optional<std::string> value = Get(key);
  return value ? std::move(*value) : std::string(fallback);
}

int32_t IniSection::GetInt(std::string_view key, int32_t fallback) const {
  const std::optional<std::string> value = Get(key);
  if (!value) return fallback;
  return ParseInteger(*value).value_or(fallback);
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  // Validation comes before any lookup or change, so a throw leaves the lines untouched.
  CheckWritable(section, key, value);

  const std::optional<size_t> header = FindSection(section);
  if (!header) {
    // A blank line separates the new section from earlier content, unless the file is empty or
    // already ends with a blank line.
    if (!lines_.empty() && Parse(lines_.back().text).kind != ParsedLine::Kind::kBlank) {
      InsertLine(lines_.size(), "");
    }
    InsertLine(lines_.size(), "[" + std::string(section) + "]");
    InsertLine(lines_.size(), std::string(key) + "=" + EncodeValue(value));
    return;
  }

  if (const std::optional<size_t> entry = FindEntry(*header, key)) {
    const ParsedLine parsed = Parse(lines_[*entry].text);
    // The check is made after unquoting: if the stored value is "5" in quotes and the new value is
    // 5, nothing is rewritten.
    if (Unquote(parsed.value) == value) return;
    // The line is rebuilt with the key spelled as in the file. Its indentation and any blanks
    // around '=' are dropped.
    lines_[*entry].text = std::string(parsed.name) + "=" + EncodeValue(value);
    return;
  }

  // After the section's last line of content, so that blank lines and comments that
  // lead into the next section stay in front of it.
  size_t insert_at = *header + 1;
  const size_t end = SectionEnd(*header);
  for (size_t i = *header + 1; i < end; ++i) {
    const ParsedLine::Kind kind = Parse(lines_[i].text).kind;
    // For the lines [S], a=1, a blank line, ;note, [T], insert_at ends at 2, just after a=1. A
    // section with no content gets the new entry right after its header.
    if (kind != ParsedLine::Kind::kBlank && kind != ParsedLine::Kind::kComment) insert_at = i + 1;
  }
  InsertLine(insert_at, std::string(key) + "=" + EncodeValue(value));
}

void IniFile::SetEntries(std::string_view section,
                         const std::vector<std::pair<std::string, std::string>>& entries) {
  section = Trim(section);
  // Every entry is checked before the early return and before any change, so one bad key leaves
  // the file untouched.
  for (const auto& [key, value] : entries)
    CheckWritable(section, Trim(key), value);
  if (entries.empty()) return;

  std::optional<size_t> header = FindSection(section);
  if (!header) {
    // A missing section is created by one Set call with the first entry. The loop below then finds
    // that entry's line holding the same value and leaves it as it is.
    Set(section, entries.front().first, entries.front().second);
    header = FindSection(section);
  }
  // The first entry of each key in the section, by its name in lower case, and the line
  // after the section's last line of content, where Set adds a missing key.
  std::unordered_map<std::string, size_t> first_entry;
  size_t insert_at = *header + 1;
  const size_t end = SectionEnd(*header);
  auto lower = [](std::string_view name) {
    std::string text(name);
    for (char& c : text)
      c = AsciiLower(c);
    return text;
  };
  for (size_t i = *header + 1; i < end; ++i) {
    const ParsedLine parsed = Parse(lines_[i].text);
    // emplace keeps the first index for each key, matching the first-wins rule of FindEntry.
    if (parsed.kind == ParsedLine::Kind::kEntry) first_entry.emplace(lower(parsed.name), i);
    if (parsed.kind != ParsedLine::Kind::kBlank && parsed.kind != ParsedLine::Kind::kComment)
      insert_at = i + 1;
  }

  // Lines before insert_at are changed in place; added lines are gathered and inserted
  // together, so that no index found above moves.
  std::vector<std::string> added;
  std::vector<std::string> added_keys;               // as first spelled, kept as Set keeps it
  std::unordered_map<std::string, size_t> added_at;  // lower-case key: index in `added`
  for (const auto& [raw_key, value] : entries) {
    const std::string_view key = Trim(raw_key);
    const std::string name = lower(key);
    if (const auto found = first_entry.find(name); found != first_entry.end()) {
      Line& line = lines_[found->second];
      const ParsedLine parsed = Parse(line.text);
      if (Unquote(parsed.value) != value)
        line.text = std::string(parsed.name) + "=" + EncodeValue(value);
    } else if (const auto pending = added_at.find(name); pending != added_at.end()) {
      // A key given twice that is not in the file rewrites its pending line, so the last value
      // wins while the first spelling is kept, as repeated Set calls would do.
      added[pending->second] = added_keys[pending->second] + "=" + EncodeValue(value);
    } else {
      added_at.emplace(name, added.size());
      added_keys.emplace_back(key);
      added.push_back(std::string(key) + "=" + EncodeValue(value));
    }
  }
  if (added.empty()) return;
  // The same fix-up as InsertLine, for when the lines are appended after a last line that has no
  // end.
  if (insert_at > 0 && lines_[insert_at - 1].end.empty()) lines_[insert_at - 1].end = kAddedLineEnd;
  std::vector<Line> inserted;
  inserted.reserve(added.size());
  for (std::string& text : added)
    inserted.push_back(Line{std::move(text), std::string(kAddedLineEnd)});
  // One insert shifts the following lines once, instead of once for each added key.
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at),
                std::make_move_iterator(inserted.begin()), std::make_move_iterator(inserted.end()));
}

void IniFile::SetInt(std::string_view section, std::string_view key, int32_t value) {
  // std::to_string gives plain decimal, which GetInt reads back exactly, INT32_MIN included.
  Set(section, key, std::to_string(value));
}

void IniFile::SetBool(std::string_view section, std::string_view key, bool value) {
  Set(section, key, value ? "1" : "0");
}

void IniFile::Remove(std::string_view section, std::string_view key) {
  const std::optional<size_t> header = FindSection(section);
  if (!header) return;
  // FindEntry runs again from the header after each erase, because erasing shifts later lines and
  // would make an earlier index stale.
  while (const std::optional<size_t> entry = FindEntry(*header, key)) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*entry));
  }
}

}  // namespace common
