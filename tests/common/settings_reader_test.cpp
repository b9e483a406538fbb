/*
 * Checks that SettingsReader returns the same values as IniFile's own getters while collecting a
 * note for each value or line it could not use. Notes quote the section, the key and a shortened,
 * sanitised value. They never quote the text of unreadable lines, and only a limited number of
 * such lines are named.
 */
#include "common/settings_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ini_file.h"

namespace {

using common::IniFile;
using common::SettingsReader;

// A note appears only when a key is present but unusable; a missing key falls back silently. Long
// values are cut to 40 characters plus "...", and control characters become "?".
TEST(SettingsReader, ValuesThatDoNotReadKeepTheirDefaultAndAreNoted) {
  const struct {
    const char* name;
    std::string text;
    int32_t expected;
    std::vector<std::string> notes;
  } cases[] = {
      {"a number", "[S]\nPort=8080\n", 8080, {}},
      {"hexadecimal as the INI class reads it", "[S]\nPort=0x10\n", 16, {}},
      {"no key", "[S]\n", 80, {}},
      {"no number", "[S]\nPort=abc\n", 80, {"[S] Port=abc is not a number; using 80"}},
      {"an empty value", "[S]\nPort=\n", 80, {"[S] Port= is not a number; using 80"}},
      {"a number with more after it",
       "[S]\nPort=80x\n",
       80,
       {"[S] Port=80x is not a number; using 80"}},
      {"too large",
       "[S]\nPort=99999999999\n",
       80,
       {"[S] Port=99999999999 is out of range; using 80"}},
      {"too small",
       "[S]\nPort=-99999999999\n",
       80,
       {"[S] Port=-99999999999 is out of range; using 80"}},
      {"a long value shortened",
       "[S]\nPort=" + std::string(50, 'x') + "\n",
       80,
       {"[S] Port=" + std::string(40, 'x') + "... is not a number; using 80"}},
      {"control characters shown as '?'",
       "[S]\nPort=a\tb\x1b\n",
       80,
       {"[S] Port=a?b? is not a number; using 80"}},
  };
  // Each case builds a fresh reader, so notes do not carry over between cases.
  for (const auto& c : cases) {
    const IniFile ini = IniFile::FromText(c.text);
    SettingsReader reader(ini);
    const int32_t value = reader.GetInt("S", "Port", 80);
    EXPECT_EQ(value, c.expected) << c.name;
    // The reader must agree with IniFile::GetInt on every case, bad ones included; all it adds is
    // the notes.
    EXPECT_EQ(value, ini.GetInt("S", "Port", 80)) << c.name;
    EXPECT_EQ(reader.notes(), c.notes) << c.name;
  }
}

// Switches are read as numbers, so "yes" and "true" are not understood and the default is kept,
// shown in the note as 0 or 1. Proxy comes out true only because its default is.
TEST(SettingsReader, SwitchesAreNumbersToo) {
  const IniFile ini = IniFile::FromText("[S]\nSSL=yes\nUsePort=1\nProxy=true\n");
  SettingsReader reader(ini);
  EXPECT_FALSE(reader.GetBool("S", "SSL", false));
  EXPECT_TRUE(reader.GetBool("S", "UsePort", false));
  EXPECT_TRUE(reader.GetBool("S", "Proxy", true));
  EXPECT_EQ(reader.notes(), (std::vector<std::string>{"[S] SSL=yes is not a number; using 0",
                                                      "[S] Proxy=true is not a number; using 1"}));
}

TEST(SettingsReader, LinesThatReadAsNothingAreNotedByNumberWithoutTheirText) {
  const IniFile ini = IniFile::FromText(
      "Key=1\r\n; a comment\r\n\r\n[S]\r\nPassword secret\r\n[Open\r\nk=v\r\n\x01\x02\x03\r\n");
  const std::vector<std::string> expected = {
      "line 1 stands before the first section; ignored",
      "line 5 is no section, entry or comment; ignored",
      "line 6 is no section, entry or comment; ignored",
      "line 8 is no section, entry or comment; ignored",
  };
  const SettingsReader reader(ini);
  EXPECT_EQ(reader.notes(), expected);
  for (const std::string& note : reader.notes())
    EXPECT_EQ(note.find("secret"), std::string::npos) << note;

  // A file of garbage is named five lines at a time, the rest counted.
  std::string garbage;
  for (int i = 0; i < 12; ++i)
    garbage += "\x7f\x45\x4c\x46 garbage\n";
  const std::vector<std::string> notes = SettingsReader(IniFile::FromText(garbage)).notes();
  // The first kUnreadLinesNamed lines get a note each, and the rest share one summary. Here 12
  // lines give 5 named and 12 - 5 = 7 counted.
  ASSERT_EQ(notes.size(), common::kUnreadLinesNamed + 1);
  EXPECT_EQ(notes.front(), "line 1 is no section, entry or comment; ignored");
  EXPECT_EQ(notes.back(), "7 more lines read as nothing; ignored");
}

}  // namespace
