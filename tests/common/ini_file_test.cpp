/*
 * Tests the settings-file reader and writer: lookup rules, integer and boolean reading, in-place
 * edits, section listing, and loading and saving on disk. Every IniFile here comes from FromText,
 * Load or default construction. It is read with Get and its typed forms, changed with Set,
 * SetEntries or Remove, and turned back into bytes with ToText or Save. Edits are compared with
 * exact text, so untouched lines must keep their bytes, spacing and line ends, while added lines
 * end in CR LF.
 */
#include "common/ini_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using common::IniFile;
using ::testing::HasSubstr;

// An expected value of std::nullopt means the key must not be found.
struct LookupCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  std::optional<std::string> expected;
};

// Section and key names compare without regard to ASCII case or surrounding blanks, and the first
// match wins. Values lose their surrounding blanks and at most one pair of matching quotes. Each
// case shows one rule.
TEST(IniFileGet, FollowsPrivateProfileRules) {
  const LookupCase cases[] = {
      {"names ignore ASCII case", "[Agent]\r\nName=north\r\n", "AGENT", "nAME", "north"},
      {"first key wins", "[A]\nk=1\nK=2\n", "A", "k", "1"},
      {"first section wins", "[A]\nk=1\n[a]\nk=2\n", "a", "k", "1"},
      {"a later duplicate section is not searched", "[A]\nk=1\n[a]\nj=3\n", "A", "j", std::nullopt},
      {"blanks around names and values", "  [ A ]  \n \t k \t=  v  v \t\n", "A", "k", "v  v"},
      {"blanks around the names asked for", "[A]\nk=1\n", " A ", " k\t", "1"},
      {"double quotes unwrapped", "[A]\nk=\" v \"\n", "A", "k", " v "},
      {"single quotes unwrapped", "[A]\nk='v'\n", "A", "k", "v"},
      {"only one pair of quotes", "[A]\nk=\"\"v\"\"\n", "A", "k", "\"v\""},
      {"mismatched quotes kept", "[A]\nk=\"v'\n", "A", "k", "\"v'"},
      {"a lone quote kept", "[A]\nk=\"\n", "A", "k", "\""},
      {"quotes inside kept", "[A]\nk=a \"b\" c\n", "A", "k", "a \"b\" c"},
      {"empty value is a value", "[A]\nk=\n", "A", "k", ""},
      {"value holds '='", "[A]\nk=a=b\n", "A", "k", "a=b"},
      {"comment skipped", "[A]\n;k=1\n  ; k=2\nk=3\n", "A", "k", "3"},
      {"commented section header", ";[A]\nk=1\n", "A", "k", std::nullopt},
      {"entries before any section", "k=1\n[A]\n", "A", "k", std::nullopt},
      {"text after the header ignored", "[A] ; the agent\nk=1\n", "A", "k", "1"},
      {"unclosed bracket is no header", "[A]\n[B\nk=1\n", "A", "k", "1"},
      {"line without '=' is no entry", "[A]\nk\nk=2\n", "A", "k", "2"},
      {"CR LF not part of the value", "[A]\r\nk=1\r\n", "A", "k", "1"},
      {"last line without a line end", "[A]\nk=1", "A", "k", "1"},
      {"missing key", "[A]\nk=1\n", "A", "j", std::nullopt},
      {"missing section", "[A]\nk=1\n", "B", "k", std::nullopt},
      {"empty file", "", "A", "k", std::nullopt},
      {"Windows-1251 names and values as bytes", "[\xC1\xE0\xE7\xE0]\n\xC8\xEC\xFF=\xC0\xE1\xE2\n",
       "\xC1\xE0\xE7\xE0", "\xC8\xEC\xFF", "\xC0\xE1\xE2"},
      {"no-break space 0xA0 is not a blank", "[A]\nk=\xA0x\xA0\n", "A", "k", "\xA0x\xA0"},
      {"case folding is ASCII only", "[A]\n\xC8\xEC\xFF=1\n", "A", "\xE8\xEC\xFF", std::nullopt},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IniFile::FromText(c.text).Get(c.section, c.key), c.expected);
  }
}

// An empty value is still a found value, so only a missing key gives the fallback.
TEST(IniFileGet, StringFallbackOnlyWhenTheKeyIsMissing) {
  const IniFile ini = IniFile::FromText("[A]\nempty=\n");
  EXPECT_EQ(ini.GetString("A", "empty", "fallback"), "");
  EXPECT_EQ(ini.GetString("A", "missing", "fallback"), "fallback");
}

// Accepted forms are decimal with an optional sign and hex with '$' or '0x', after blanks and
// quotes are removed as Get removes them. Anything else, or a value out of range, gives the
// fallback. Hex is read as 32 bits, so $FFFFFFFF is -1, while 2147483648 in decimal is out of
// range.
TEST(IniFileGet, IntegersAsDelphiReadsThem) {
  constexpr int32_t kFallback = 77;
  const struct {
    const char* value;
    int32_t expected;
  } cases[] = {
      {"12", 12},
      {"-3", -3},
      {"+7", 7},
      {"  42  ", 42},
      {"\"5\"", 5},
      {"$1F", 31},
      {"$1f", 31},
      {"0x10", 16},
      {"0X10", 16},
      {"-$10", -16},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"$7FFFFFFF", INT32_MAX},
      {"$FFFFFFFF", -1},
      {"2147483648", kFallback},
      {"-2147483649", kFallback},
      {"$100000000", kFallback},
      {"12abc", kFallback},
      {"1 2", kFallback},
      {"1.5", kFallback},
      {"abc", kFallback},
      {"", kFallback},
      {"-", kFallback},
      {"$", kFallback},
      {"0x", kFallback},
      {"$1G", kFallback},
      {"0x1G", kFallback},
      {"true", kFallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("value \"") + c.value + "\"");
    const IniFile ini = IniFile::FromText(std::string("[A]\nk=") + c.value + "\n");
    EXPECT_EQ(ini.GetInt("A", "k", kFallback), c.expected);
  }
  // A default-constructed file has no sections, so every lookup falls back.
  EXPECT_EQ(IniFile().GetInt("A", "k", kFallback), kFallback);
}

// A value that reads as an integer gives true unless it is 0. One that does not, like "true" or an
// empty value, gives the fallback, as does a missing key.
TEST(IniFileGet, BooleansAreNonZeroIntegers) {
  const struct {
    const char* line;  // nullptr: the key is missing
    bool fallback;
    bool expected;
  } cases[] = {
      {"k=1", false, true},   {"k=0", true, false},    {"k=2", false, true},
      {"k=-1", false, true},  {"k=$0", true, false},   {"k=true", false, false},
      {"k=true", true, true}, {"k=false", true, true}, {"k=", true, true},
      {"k=", false, false},   {nullptr, true, true},   {nullptr, false, false},
  };
  for (const auto& c : cases) {
    // A case without a line writes another key, so the section exists but k is missing.
    const std::string line = c.line ? c.line : "other=1";
    SCOPED_TRACE(line + (c.fallback ? " with fallback true" : " with fallback false"));
    EXPECT_EQ(IniFile::FromText("[A]\n" + line + "\n").GetBool("A", "k", c.fallback), c.expected);
  }
}

// A file as people leave them: comments, blank lines, both line ends, odd spacing,
// Windows-1251 text, duplicate sections and no line end at the very end.
const std::string kHandEdited =
    "; written by hand\r\n"
    "stray=before any section\r\n"
    "[OpcServers]\r\n"
    "COUNT = 2\n"
    "1=10.0.0.1\r\n"
    "  ; the backup server\r\n"
    "2 = '10.0.0.2'\r\n"
    "\r\n"
    "; proxy follows\r\n"
    "[Agent]\n"
    "Name=\xD1\xE5\xE2\xE5\xF0\r\n"
    "[opcservers]\r\n"
    "SSL=1";

// Compares names ignoring case. In the default C locale tolower changes only A to Z, and the
// four-iterator std::equal is false when the lengths differ.
bool SameAsciiName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// A section taken out by Sections() reads every key as Get reads it in the file.
TEST(IniFileSections, EachSectionReadsAsGetReadsIt) {
  // The same rules as for Get, asked of each section Sections() returns. A section also ends at
  // the next header when it has no entries.
  const LookupCase cases[] = {
      {"names ignore ASCII case", "[Agent]\r\nName=north\r\n", "AGENT", "nAME", "north"},
      {"first key wins", "[A]\nk=1\nK=2\n", "A", "k", "1"},
      {"first section wins", "[A]\nk=1\n[a]\nk=2\n", "a", "k", "1"},
      {"a later duplicate section is not searched", "[A]\nk=1\n[a]\nj=3\n", "A", "j", std::nullopt},
      {"blanks around names and values", "  [ A ]  \n \t k \t=  v  v \t\n", "A", "k", "v  v"},
      {"blanks around the key asked for", "[A]\nk=1\n", "A", " k\t", "1"},
      {"double quotes unwrapped", "[A]\nk=\" v \"\n", "A", "k", " v "},
      {"comments are no entries", "[A]\n;k=1\nk=2\n", "A", "k", "2"},
      {"a line without = is no entry", "[A]\nk\nk=2\n", "A", "k", "2"},
      {"an empty value", "[A]\nk=\n", "A", "k", ""},
      {"a section ends at the next header", "[A]\n[B]\nk=1\n", "A", "k", std::nullopt},
      {"a header without its bracket ends nothing", "[A]\n[B\nk=1\n", "A", "k", "1"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    const IniFile file = IniFile::FromText(c.text);
    std::optional<std::string> found;
    for (const common::IniSection& section : file.Sections()) {
      // Sections() lists each name once, so at most one section matches the name asked for.
      if (SameAsciiName(section.name(), c.section)) found = section.Get(c.key);
    }
    EXPECT_EQ(found, c.expected);
    EXPECT_EQ(file.Get(c.section, c.key), c.expected) << "the file itself agrees";
  }
}

// Sections keep file order, and a name repeated in any case is listed once, at the place of its
// first header. That section holds only that header's entries.
TEST(IniFileSections, InFileOrderEachNameOnce) {
  const IniFile file = IniFile::FromText(
      "k=before any section\n"
      "[obj2]\nType=1\n"
      "[obj10]\nType=$10\n"
      "[ OBJ2 ]\nType=7\nDevID=3\n"
      "[obj1]\n"
      "[obj3]\nType= x \n");
  std::vector<std::string> names;
  for (const common::IniSection& section : file.Sections())
    names.push_back(section.name());
  EXPECT_THAT(names, ::testing::ElementsAre("obj2", "obj10", "obj1", "obj3"));

  const std::vector<common::IniSection> sections = file.Sections();
  // The first obj2 header holds Type=1. DevID is under the repeated header, so it is not seen.
  EXPECT_EQ(sections[0].GetInt("Type", -1), 1);
  EXPECT_EQ(sections[0].GetInt("DevID", -1), -1) << "the repeated header's entries are not its";
  EXPECT_EQ(sections[1].GetInt("type", -1), 16) << "integers as GetInt reads them";
  EXPECT_EQ(sections[2].GetInt("Type", -1), -1) << "no entry";
  // " x " is not a number, though as a string it reads as "x".
  EXPECT_EQ(sections[3].GetInt("Type", -1), -1) << "not a number";
  EXPECT_EQ(sections[3].GetString("Type", "none"), "x");
  EXPECT_EQ(sections[2].GetString("Type", "none"), "none");
  // Entries before any header belong to no section, so this file has none.
  EXPECT_TRUE(IniFile::FromText("k=1\n; nothing else\n").Sections().empty());
}

// Set rewrites only the matched line, as key=value with no spacing. It keeps the key as spelled in
// the file ("COUNT"), and every other byte, CR LF or LF, stays as it was.
TEST(IniFileSet, ChangesOneLineInPlaceAndKeepsTheKeySpelling) {
  IniFile ini = IniFile::FromText(kHandEdited);
  ini.Set("OpcServers", "count", "3");
  std::string expected = kHandEdited;
  // 9 is the length of "COUNT = 2".
  expected.replace(expected.find("COUNT = 2"), 9, "COUNT=3");
  EXPECT_EQ(ini.ToText(), expected);
}

TEST(IniFileSet, LeavesALineThatAlreadyHoldsTheValue) {
  IniFile ini = IniFile::FromText(kHandEdited);
  ini.Set("OpcServers", "2", "10.0.0.2");
  ini.SetInt("OPCSERVERS", "Count", 2);
  EXPECT_EQ(ini.ToText(), kHandEdited);
}

TEST(IniFileSet, AddsAKeyAfterTheLastEntryOfTheFirstSection) {
  IniFile ini = IniFile::FromText(kHandEdited);
  ini.SetBool("OpcServers", "SSL", false);
  std::string expected = kHandEdited;
  expected.insert(expected.find("\r\n\r\n; proxy follows") + 2, "SSL=0\r\n");
  EXPECT_EQ(ini.ToText(), expected);
  EXPECT_FALSE(ini.GetBool("OpcServers", "SSL", true));
}

// With no entry in the section, the new line goes right after the header, before the blank line
// and the comment above [B].
TEST(IniFileSet, AddsAKeyRightAfterTheHeaderOfAnEmptySection) {
  IniFile ini = IniFile::FromText("[A]\n\n; about B\n[B]\nk=1\n");
  ini.Set("A", "k", "v");
  EXPECT_EQ(ini.ToText(), "[A]\nk=v\r\n\n; about B\n[B]\nk=1\n");
}

// A new section goes at the end. This text ends without a line end, so one CR LF ends "SSL=1" and
// a second leaves a blank line before the header.
TEST(IniFileSet, AddsANewSectionAtTheEnd) {
  IniFile ini = IniFile::FromText(kHandEdited);
  ini.Set("Proxy", "TimeOut", "500");
  EXPECT_EQ(ini.ToText(), kHandEdited + "\r\n\r\n[Proxy]\r\nTimeOut=500\r\n");

  // This text already ends with an empty line, so the header follows it directly.
  IniFile after_blank = IniFile::FromText("[A]\nk=1\n\n");
  after_blank.Set("B", "j", "2");
  EXPECT_EQ(after_blank.ToText(), "[A]\nk=1\n\n[B]\r\nj=2\r\n");

  // An empty file starts with the header, and the blanks around section and key are trimmed.
  IniFile empty;
  empty.Set(" Agent ", " Name ", "x");
  EXPECT_EQ(empty.ToText(), "[Agent]\r\nName=x\r\n");
}

// A last line without a line end gets CR LF before the new line; without it the two would join
// into "k=1j=2".
TEST(IniFileSet, AddingToALastLineWithoutLineEndEndsItFirst) {
  IniFile ini = IniFile::FromText("[A]\nk=1");
  ini.Set("A", "j", "2");
  EXPECT_EQ(ini.ToText(), "[A]\nk=1\r\nj=2\r\n");
}

// Values that Get would otherwise change must still come back unchanged: leading or trailing
// blanks, surrounding quotes, and a leading ';' or '['. This must hold in the edited file, after
// ToText and FromText, and when the key is added to an empty file.
TEST(IniFileSet, EveryValueReadsBackAsWritten) {
  const std::string values[] = {
      "",
      "plain",
      " leading",
      "trailing ",
      "\tboth\t",
      "'quoted'",
      "\"quoted\"",
      "\"",
      "'",
      "\"mixed'",
      "a=b",
      ";not a comment",
      "[not a section]",
      "\xC0\xE1\xE2\xA0",
      " ",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE("value \"" + value + "\"");
    IniFile ini = IniFile::FromText("[A]\nk=old\n");
    ini.Set("A", "k", value);
    EXPECT_EQ(ini.Get("A", "k"), value);
    EXPECT_EQ(IniFile::FromText(ini.ToText()).Get("A", "k"), value);
    IniFile added;
    added.Set("A", "k", value);
    EXPECT_EQ(IniFile::FromText(added.ToText()).Get("A", "k"), value);
  }
}

// Line breaks anywhere, ']' in a section name, or '=' or a leading ';' or '[' in a key cannot be
// held in one line. Set throws invalid_argument and the text stays as it was, also when the
// section would be new.
TEST(IniFileSet, RefusesWhatTheFileCannotHoldAndChangesNothing) {
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"A", "k", "line\r\nbreak"}, {"A", "k", "line\nbreak"}, {"A", "k", "carriage\rreturn"},
      {"A\nB", "k", "v"},          {"A]", "k", "v"},          {"A", "k\n", "v"},
      {"A", "k=j", "v"},           {"A", ";k", "v"},          {"A", "[k]", "v"},
      {"New", "k", "a\nb"},
  };
  const std::string text = "[A]\nk=1\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " / " + c.key + " / " + c.value);
    IniFile ini = IniFile::FromText(text);
    EXPECT_THROW(ini.Set(c.section, c.key, c.value), std::invalid_argument);
    EXPECT_EQ(ini.ToText(), text);
  }
}

// Integers are written in decimal and booleans as 1 and 0. INT32_MIN reads back through GetInt.
TEST(IniFileSet, IntegersAndBooleans) {
  IniFile ini;
  ini.SetInt("A", "n", -5);
  ini.SetInt("A", "min", INT32_MIN);
  ini.SetBool("A", "yes", true);
  ini.SetBool("A", "no", false);
  EXPECT_EQ(ini.ToText(), "[A]\r\nn=-5\r\nmin=-2147483648\r\nyes=1\r\nno=0\r\n");
  EXPECT_EQ(ini.GetInt("A", "min", 0), INT32_MIN);
}

// SetEntries must give the same text as calling Set for each pair in order. The cases cover a key
// given twice in two spellings, a duplicate section, a new section and no pairs at all.
TEST(IniFileSetEntries, WritesWhatOneSetAfterAnotherWrites) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  const struct {
    std::string text;
    const char* section;
    Entries entries;
  } cases[] = {
      {kHandEdited, "opcservers", {{"1", "10.0.0.9"}, {"2", "10.0.0.2"}, {"3", "new"}}},
      {"[A]\nk=1\n\n; about B\n[B]\nk=1\n", "A", {{"j", "2"}, {"K", "3"}, {"i", " 4 "}}},
      {"[A]\nk=1", "A", {{"j", "2"}, {"J", "3"}, {"j", "4"}}},  // a key twice, spelled twice
      {"[A]\nk=1\n[a]\nj=1\n", "a", {{"j", "2"}, {"k", "2"}}},  // the first header only
      {"[A]\nk=1\n", "New", {{"x", "1"}, {"y", "2"}, {"x", "3"}}},
      {"", "New", {{" x ", "'q'"}}},
      {"[A]\nk=1\n", "A", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.section);
    IniFile one_by_one = IniFile::FromText(c.text);
    for (const auto& [key, value] : c.entries)
      one_by_one.Set(c.section, key, value);
    IniFile together = IniFile::FromText(c.text);
    together.SetEntries(c.section, c.entries);
    EXPECT_EQ(together.ToText(), one_by_one.ToText());
  }

  // A thousand servers in one section: each found again in its place.
  Entries servers;
  for (int i = 1; i <= 1000; ++i)
    servers.emplace_back(std::to_string(i), "10.0." + std::to_string(i / 256) + "." +
                                                std::to_string(i % 256));
  // Key 500 already has an entry and must change in place while the others are added. [Proxy]
  // after the section must be untouched.
  IniFile many = IniFile::FromText("[OpcServers]\nCount=1000\n500=old\n[Proxy]\nPort=1\n");
  many.SetEntries("OpcServers", servers);
  for (const auto& [key, value] : servers)
    ASSERT_EQ(many.Get("OpcServers", key), value);
  EXPECT_EQ(many.Get("Proxy", "Port"), "1");
}

// Every pair is checked before any is written. The first pair alone is valid, yet after each throw
// k still holds 1.
TEST(IniFileSetEntries, RefusesAllWhenOneCannotBeHeld) {
  const std::string text = "[A]\nk=1\n";
  IniFile ini = IniFile::FromText(text);
  EXPECT_THROW(ini.SetEntries("A", {{"k", "2"}, {"j", "a\nb"}, {"i", "3"}}), std::invalid_argument);
  EXPECT_THROW(ini.SetEntries("A", {{"k", "2"}, {"j=", "1"}}), std::invalid_argument);
  EXPECT_THROW(ini.SetEntries("B]", {{"k", "2"}}), std::invalid_argument);
  EXPECT_EQ(ini.ToText(), text);
}

// Remove finds the first section by case-insensitive name and deletes every line of the key there,
// in whatever case. The second [a] keeps its k, and a missing section or key changes nothing.
TEST(IniFileRemove, RemovesEveryEntryOfTheKeyInTheFirstSection) {
  IniFile ini = IniFile::FromText("[A]\nk=1\nj=2\nK=3\n[a]\nk=4\n");
  ini.Remove("a", "K");
  EXPECT_EQ(ini.ToText(), "[A]\nj=2\n[a]\nk=4\n");
  EXPECT_EQ(ini.Get("A", "k"), std::nullopt);
  ini.Remove("Missing", "k");
  ini.Remove("A", "missing");
  EXPECT_EQ(ini.ToText(), "[A]\nj=2\n[a]\nk=4\n");
}

// Each test gets a folder of its own, removed afterwards.
class IniFileOnDisk : public ::testing::Test {
 protected:
  // A random number in the folder name makes it unlikely that two tests share a folder. The
  // destructor removes the folder and everything in it.
  IniFileOnDisk() {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("ini-file-test-" + std::to_string(random()));
    fs::create_directory(folder_);
  }
  ~IniFileOnDisk() override { fs::remove_all(folder_); }

  void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<fs::path> FolderContents() {
    // Lists every entry in the folder, so a leftover temporary file shows up in the comparison.
    return {fs::directory_iterator(folder_), fs::directory_iterator()};
  }

  fs::path folder_;
};

// Loading a missing file, even in a missing folder, gives an empty file and creates nothing.
TEST_F(IniFileOnDisk, AMissingFileIsEmptyAndIsNotCreated) {
  const fs::path path = folder_ / "OpcTarnwick.ini";
  const IniFile ini = IniFile::Load(path);
  EXPECT_EQ(ini.ToText(), "");
  EXPECT_EQ(ini.GetInt("OpcServers", "Count", 0), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(IniFile::Load(folder_ / "no-folder" / "x.ini").ToText(), "");
}

// Load refuses anything that is not a regular file, and any file above kMaxFileSize bytes, naming
// the path and the reason. A file of exactly kMaxFileSize bytes still loads.
TEST_F(IniFileOnDisk, WhatIsNoFileToReadIsAnErrorNamingItAndWhy) {
  const fs::path folder = folder_ / "a-folder.ini";
  fs::create_directory(folder);
  // A pipe nobody writes to: opening it would block for ever.
  const fs::path pipe = folder_ / "a-pipe.ini";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const fs::path large = folder_ / "large.ini";
  WriteBytes(large, std::string(IniFile::kMaxFileSize + 1, '\n'));
  const fs::path just_right = folder_ / "just-right.ini";
  // 8 bytes of entries plus kMaxFileSize - 8 line ends make exactly the limit.
  WriteBytes(just_right, "[A]\nB=1\n" + std::string(IniFile::kMaxFileSize - 8, '\n'));

  const struct {
    fs::path path;
    const char* why;
  } refused[] = {
      {folder, "it is a folder"},
      {pipe, "it is not a regular file"},
      {"/dev/zero", "it is not a regular file"},
      {large, "it holds 1048577 bytes, more than the 1048576 a settings file may have"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path.string());
    try {
      IniFile::Load(c.path);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.path.string()));
      EXPECT_THAT(error.what(), HasSubstr(c.why));
    }
  }
  EXPECT_EQ(IniFile::Load(just_right).GetInt("A", "B", 0), 1);
}

// A save without changes writes back the same bytes, line ends and Windows-1251 text included. A
// save after one Set changes only that value and leaves no temporary file.
TEST_F(IniFileOnDisk, LoadAndSaveKeepEveryByte) {
  const fs::path path = folder_ / "OpcTarnwick.ini";
  WriteBytes(path, kHandEdited);
  IniFile ini = IniFile::Load(path);
  EXPECT_EQ(ini.Get("Agent", "Name"), "\xD1\xE5\xE2\xE5\xF0");
  ini.Save(path);
  EXPECT_EQ(ReadBytes(path), kHandEdited);

  ini.Set("Agent", "Name", "\xC7\xE0\xEF\xE0\xE4");
  ini.Save(path);
  std::string expected = kHandEdited;
  // 10 is the length of "Name=" plus the five bytes of the old value.
  expected.replace(expected.find("Name=\xD1\xE5\xE2\xE5\xF0"), 10, "Name=\xC7\xE0\xEF\xE0\xE4");
  EXPECT_EQ(ReadBytes(path), expected);
  EXPECT_EQ(FolderContents(), std::vector<fs::path>{path}) << "a temporary file was left";
}

// A save over an existing file keeps the file's permission bits, here read and write for the owner
// only.
TEST_F(IniFileOnDisk, SaveKeepsTheFilesPermissions) {
  const fs::path path = folder_ / "OpcTarnwick.ini";
  WriteBytes(path, "[Base]\nPassword=1F$\n");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  IniFile ini = IniFile::Load(path);
  ini.Set("Agent", "Name", "x");
  ini.Save(path);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// kOwnerOnly gives read and write to the owner alone, whatever the old file allowed and for a new
// file. The umask of 0 shows that nothing else narrows the mode.
TEST_F(IniFileOnDisk, AnOwnerOnlySaveGivesReadAndWriteToTheOwnerAlone) {
  constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
  constexpr fs::perms kOpen = kOwnerOnly | fs::perms::group_read | fs::perms::group_write |
                              fs::perms::others_read | fs::perms::others_write;
  // A umask that takes nothing away: whatever the save does not close stays open.
  const mode_t old_umask = umask(0);
  struct Case {
    const char* name;
    std::optional<fs::perms> old_file;  // none: no file yet
  };
  const Case cases[] = {
      {"new file", std::nullopt},
      {"open to all", kOpen},
      {"read-only for its owner", fs::perms::owner_read},
      {"owner only already", kOwnerOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder_ / "OpcTarnwick.ini";
    fs::remove(path);
    if (c.old_file) {
      WriteBytes(path, "[OpcServers]\nPassword=old\n");
      fs::permissions(path, *c.old_file, fs::perm_options::replace);
    }
    IniFile ini = IniFile::Load(path);
    ini.Set("OpcServers", "Password", "secret");
    ini.Save(path, IniFile::Access::kOwnerOnly);
    EXPECT_EQ(fs::status(path).permissions(), kOwnerOnly);
    EXPECT_EQ(IniFile::Load(path).Get("OpcServers", "Password"), "secret");
    EXPECT_EQ(FolderContents(), std::vector<fs::path>{path}) << "a temporary file was left";
  }
  // The ordinary save of a new file still follows the umask.
  const fs::path plain = folder_ / "plain.ini";
  // An ordinary save of a new file gets read and write for all under a umask of 0, so the
  // narrowing above comes from kOwnerOnly.
  IniFile().Save(plain);
  EXPECT_EQ(fs::status(plain).permissions(), kOpen);
  // The umask belongs to the whole process, so it is put back for the tests that follow.
  umask(old_umask);
}

// A failed owner-only save names the path and leaves the test folder empty.
TEST_F(IniFileOnDisk, AFailedOwnerOnlySaveNamesThePathAndLeavesNothingBehind) {
  IniFile ini;
  ini.Set("A", "k", "v");
  const fs::path path = folder_ / "no-folder" / "x.ini";
  try {
    ini.Save(path, IniFile::Access::kOwnerOnly);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr(path.string()));
  }
  EXPECT_TRUE(FolderContents().empty());
}

// There are two failures: a missing folder to write into, and a non-empty folder standing at the
// path. Either way the error names the path, and only the folder made here remains.
TEST_F(IniFileOnDisk, AFailedSaveNamesThePathAndLeavesNothingBehind) {
  IniFile ini;
  ini.Set("A", "k", "v");
  const fs::path paths[] = {folder_ / "no-folder" / "x.ini", folder_ / "a-folder.ini"};
  fs::create_directory(paths[1]);
  fs::create_directory(paths[1] / "occupied");  // a rename cannot replace a non-empty folder
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.string());
    try {
      ini.Save(path);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(path.string()));
    }
  }
  EXPECT_EQ(FolderContents(), std::vector<fs::path>{paths[1]});
  // The failed save left what stood at the path as it was.
  EXPECT_TRUE(fs::is_directory(paths[1] / "occupied"));
}

}  // namespace
