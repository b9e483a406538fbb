#pragma once
// INI files read and written the way the Windows private-profile functions and the
// Delphi INI class treat them, so that files written by the Windows tools and edited by
// hand keep meaning the same thing here:
// - section and key names match without regard to ASCII case, after trimming blanks;
// - the first section of a name is the only one searched, and its first entry of a key
//   wins; entries before the first section belong to no section and are never found;
// - a line whose first non-blank character is ';' is a comment; a line with neither a
//   section header nor '=' is not an entry;
// - a value is trimmed of surrounding blanks, and then one pair of matching single or
//   double quotes around it is removed.
// Texts are bytes (Windows-1251) and are never converted. Changes touch only the lines
// they must: every other line, comments and line ends included, stays byte for byte.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

// Whether two section or key names are the same name: ASCII letters match without
// regard to case, every other byte only itself (names are compared trimmed).
bool IniNamesMatch(std::string_view a, std::string_view b);

// One section as reading sees it, taken out of its file: the first entry of each key,
// its value trimmed and unquoted as IniFile::Get gives it.
class IniSection {
 public:
  // As the first header of the section spells it, trimmed.
  const std::string& name() const { return name_; }

  std::optional<std::string> Get(std::string_view key) const;
  std::string GetString(std::string_view key, std::string_view fallback) const;
  // As IniFile::GetInt reads integers.
  int32_t GetInt(std::string_view key, int32_t fallback) const;

  // Every entry, key and value as Get gives them, in file order, repeats included.
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  friend class IniFile;

  std::string name_;
  std::vector<std::pair<std::string, std::string>> entries_;  // key, value; in file order
};

class IniFile {
 public:
  IniFile() = default;

  // The largest file Load reads: settings files are a few kilobytes.
  static constexpr uintmax_t kMaxFileSize = 1024 * 1024;

  // A missing file gives an empty INI. Throws std::runtime_error naming the path and the
  // reason when it exists but cannot be read, is not a regular file (a folder, a pipe, a
  // device) or holds more than kMaxFileSize bytes. CR LF and LF line ends are both
  // accepted.
  static IniFile Load(const std::filesystem::path& path);

  static IniFile FromText(std::string_view text);

  // The file's bytes: the lines as read, changed lines and added lines (CR LF).
  std::string ToText() const;

  // Who may read the saved file: as before (an existing file's permission bits are kept,
  // a new file gets the usual ones), or its owner alone, whatever the old file allowed.
  enum class Access { kKeep, kOwnerOnly };

  // Writes a temporary file in the same folder and renames it over `path`, so readers
  // see either the old or the new file. With kOwnerOnly the temporary file is private
  // from its creation on (see common/private_file.h). Throws std::runtime_error naming
  // the path on failure; the old file is then intact.
  void Save(const std::filesystem::path& path, Access access = Access::kKeep) const;

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view fallback) const;

  // As the Delphi INI class reads integers: decimal with an optional sign, or
  // hexadecimal after "$" or "0x"; a hexadecimal value of 32 bits wraps to a negative
  // number as Delphi's does. Anything else, an out-of-range decimal included, gives
  // the fallback.
  int32_t GetInt(std::string_view section, std::string_view key, int32_t fallback) const;

  // The integer reading of GetInt: nothing where GetInt takes the fallback.
  static std::optional<int32_t> ParseInt(std::string_view value);

  // The integer reading with the fallback as 1 or 0; any non-zero number is true.
  // "true" is not a number and gives the fallback.
  bool GetBool(std::string_view section, std::string_view key, bool fallback) const;

  // Every section in file order, read in one pass (for files of many sections, where
  // looking each key up by its section would read the file again for every key). A
  // name is taken once, at its first header: a later header of the same name is never
  // searched, here as by Get.
  std::vector<IniSection> Sections() const;

  // Lines that reading passes over although they are neither blank nor a comment: text
  // that is no section header and no entry, and entries before the first section.
  struct UnreadLine {
    enum class Kind { kNoEntry, kBeforeFirstSection };
    size_t number;     // from 1
    std::string text;  // without its line end
    Kind kind;
  };
  std::vector<UnreadLine> UnreadLines() const;

  // Changes the first entry of the key in the first section of the name, keeping the
  // key's spelling in the file; an entry that already holds the value is left as it is.
  // A missing key is added after the last entry of that section, a missing section is
  // added at the end of the file. A value that would not read back as given (blanks
  // around it, or wrapped in matching quotes) is written inside double quotes, which
  // reading removes again. Throws std::invalid_argument, changing nothing, for names or
  // values that the file could not hold: a line break anywhere, ']' in a section name,
  // '=' in a key, or a key beginning with ';' or '['.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // The entries given, in their order, as many Set calls of that section would make
  // them, in one pass over the file: a section of a thousand entries is written in
  // linear time. Throws std::invalid_argument, changing nothing, as Set does for any
  // of them.
  void SetEntries(std::string_view section,
                  const std::vector<std::pair<std::string, std::string>>& entries);
  void SetInt(std::string_view section, std::string_view key, int32_t value);
  void SetBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"

  // Removes every entry of the key from the first section of the name, so that Get
  // finds nothing afterwards.
  void Remove(std::string_view section, std::string_view key);

 private:
  struct Line {
    std::string text;  // without its line end
    std::string end;   // "\r\n", "\n", or "" for a last line without one
  };

  // The index of the first header of the section, if any.
  std::optional<size_t> FindSection(std::string_view section) const;
  // The index after the last line of the section that starts at `header`.
  size_t SectionEnd(size_t header) const;
  std::optional<size_t> FindEntry(size_t header, std::string_view key) const;
  void InsertLine(size_t index, std::string text);

  std::vector<Line> lines_;
};

}  // namespace common
