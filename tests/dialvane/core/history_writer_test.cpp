// The history writer: which file a record goes to, the exact bytes of file and
// console, the control bytes, the daily rollover and the archive errors.
#include "dialvane/core/history_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "common/fatal.h"
#include "tests/dialvane/core/history_rig.h"

namespace dialvane {
namespace {

using testing::FakeCalendar;
using testing::HistoryRig;
namespace fs = std::filesystem;

// The rig's calendar starts at 10:20:30 on 15 March 2026, so a file dated kToday may be continued,
// and one dated kYesterday makes the writer start the next number.
const FileDate kToday{2026, 3, 15};
const FileDate kYesterday{2026, 3, 14};
// A continuation line in the file: as wide as the stamp.
const std::string kIndent(25, ' ');

TEST(HistoryWriter, FirstStartCreatesTheFolderEntersItAndStartsFileZero) {
  HistoryRig rig;
  ASSERT_FALSE(fs::exists(rig.folder()));

  // EnterFolder creates the history folder under the start directory and makes it the current
  // directory, which the test checks against rig.folder().
  rig.writer->EnterFolder();
  ASSERT_TRUE(fs::is_directory(rig.folder()));
  EXPECT_TRUE(fs::equivalent(fs::current_path(), rig.folder()));

  // Handle returns false when it takes the whole chunk; StopsAtTheZeroByte shows it returning true
  // when a zero byte stops it.
  EXPECT_FALSE(rig.writer->Handle("Init Modem\n"));
  EXPECT_EQ(rig.FolderNames(), (std::set<std::string>{"000000.mdh"}));
  // A file record opens with two line feeds and a 25-character stamp: "15/03/26" (8), two spaces,
  // "10:20:30" (8), two spaces, ">>>" (3) and two spaces, which is the width of kIndent.
  EXPECT_EQ(rig.FileText("000000.mdh"), "\n\n15/03/26  10:20:30  >>>  Init Modem\n");
  EXPECT_TRUE(rig.writer->FileOpen());
  EXPECT_EQ(rig.writer->FilePath(), rig.folder() / "000000.mdh");
}

TEST(HistoryWriter, EnteringAnExistingFolderKeepsWhatIsInIt) {
  HistoryRig rig;
  rig.PutFile("000004.mdh", kToday, "kept");
  rig.writer->EnterFolder();
  EXPECT_TRUE(fs::equivalent(fs::current_path(), rig.folder()));
  EXPECT_EQ(rig.FileText("000004.mdh"), "kept");
}

TEST(HistoryWriter, TheFirstRecordGoesToTodaysLatestFileOrStartsTheNextNumber) {
  struct Entry {
    std::string name;
    FileDate born;
    bool directory;
  };
  struct Row {
    const char* name;
    std::vector<Entry> entries;
    std::string expected_file;
  };
  // Only regular files named with exactly six decimal digits and a lower-case ".mdh" count: in the
  // third row 000009.mdh is a directory and the rest are malformed, so 000002.mdh, born today, is
  // the highest and is continued.
  const Row rows[] = {
      {"today's latest file goes on",
       {{"000003.mdh", kYesterday, false}, {"000007.mdh", kToday, false}},
       "000007.mdh"},
      {"yesterday's latest file is followed by the next number",
       {{"000007.mdh", kYesterday, false}},
       "000008.mdh"},
      {"names that only look like history files are not counted",
       {{"000002.mdh", kToday, false},
        {"12345.mdh", kToday, false},
        {"000005.MDH", kToday, false},
        {"0000006.mdh", kToday, false},
        {"000008.mdh.bak", kToday, false},
        {"00000a.mdh", kToday, false},
        {"000009.mdh", kToday, true}},
       "000002.mdh"},
      {"without a single history file the numbering starts at zero",
       {{"12345.mdh", kToday, false},
        {"000001.MDH", kToday, false},
        {"0000001.mdh", kToday, false},
        {"000009.mdh", kToday, true}},
       "000000.mdh"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HistoryRig rig;
    for (const Entry& entry : row.entries) {
      if (entry.directory)
        rig.PutDirectory(entry.name);
      else
        rig.PutFile(entry.name, entry.born, "old text of " + entry.name);
    }
    rig.writer->EnterFolder();

    rig.writer->Handle("Get messages\n");

    std::set<std::string> expected_names{row.expected_file};
    // Every entry must survive with its old text, whether or not it counted; the folder may gain
    // only the chosen name.
    for (const Entry& entry : row.entries) {
      expected_names.insert(entry.name);
      if (entry.directory || entry.name == row.expected_file) continue;
      EXPECT_EQ(rig.FileText(entry.name), "old text of " + entry.name) << entry.name;
    }
    EXPECT_EQ(rig.FolderNames(), expected_names);
    // before holds the old text when an existing file is continued and stays empty when a new
    // number starts, so the record is checked as appended to it.
    std::string before;
    for (const Entry& entry : row.entries) {
      if (entry.name == row.expected_file) before = "old text of " + entry.name;
    }
    EXPECT_EQ(rig.FileText(row.expected_file),
              before + "\n\n15/03/26  10:20:30  >>>  Get messages\n");
    EXPECT_TRUE(rig.window.lines.empty());
  }
}

TEST(HistoryWriter, TwoRecordsWithContinuationLinesAreFiledAndShownByteForByte) {
  HistoryRig rig;
  rig.writer->EnterFolder();
  // Each call of Now takes the next queued time, so the first record is stamped 09:05:07 and the
  // second 09:06:41.
  rig.calendar.upcoming = {{2026, 3, 15, 9, 5, 7}, {2026, 3, 15, 9, 6, 41}};

  // Carriage returns are dropped, a line feed followed by 0x01 ends the record and marks the next,
  // and every other line of a record is a continuation line; trailing spaces are kept.
  EXPECT_FALSE(
      rig.writer->Handle("Call to +79161234567 , 7000 , AB\r\n"
                         "< connected >\r\n"
                         "< no answer >      \n\x01"
                         "Send to +79161234567 , +79168880000 , Alarm\n"
                         "< done >\n\x01"));

  EXPECT_EQ(rig.FileText("000000.mdh"),
            "\n\n15/03/26  09:05:07  >>>  Call to +79161234567 , 7000 , AB\n"
            "                         < connected >\n"
            "                         < no answer >      \n"
            "\n\n15/03/26  09:06:41  >>>  Send to +79161234567 , +79168880000 , Alarm\n"
            "                         < done >\n");
  // The console gets the same layout without date and time: the mark ">>>  " is five characters,
  // so continuation lines there are indented by five spaces instead of 25.
  EXPECT_EQ(rig.HighLevelBytes(),
            "\n\n>>>  Call to +79161234567 , 7000 , AB\n"
            "     < connected >\n"
            "     < no answer >      \n"
            "\n\n>>>  Send to +79161234567 , +79168880000 , Alarm\n"
            "     < done >\n");
  // One TimeTick per record, from the local time at its start.
  const std::uint32_t first = ((((26u * 12 + 2) * 31 + 14) * 24 + 9) * 60 + 5) * 60 + 7;
  // The second tick is 94 seconds later: 09:06:41 minus 09:05:07 is one minute and 34 seconds.
  EXPECT_EQ(rig.ticks, (std::vector<std::uint32_t>{first, first + 60 + 34}));
}

TEST(HistoryWriter, ControlBytesOtherThanLineFeedsNeverReachFileOrConsole) {
  HistoryRig rig;
  rig.writer->EnterFolder();
  // Bytes from 0x20 up are text, the upper half (Windows-1251 letters) included.
  rig.writer->Handle(
      "\r\n\x01"
      "AT\r\r\n\x02OK\x03\x07\t\x1b\x1f\x7f\xC0\xFF\r\n");

  // The leading line feed comes before any record, so only the console gets it. Of the rest, CR,
  // 0x02, 0x03, BEL, tab, ESC and 0x1F vanish, while 0x7F and 0xC0 to 0xFF stay.
  EXPECT_EQ(rig.FileText("000000.mdh"),
            "\n\n15/03/26  10:20:30  >>>  AT\n" + kIndent + "OK\x7f\xC0\xFF\n");
  EXPECT_EQ(rig.HighLevelBytes(), "\n\n\n>>>  AT\n     OK\x7f\xC0\xFF\n");
}

TEST(HistoryWriter, ARecordMarkAloneShowsNothingUntilThePrintableByteThatStampsIt) {
  HistoryRig rig;
  rig.writer->EnterFolder();

  // A pending mark alone passes its line feed to the console but creates no file, sends no tick
  // and prints no ">>>".
  rig.writer->Handle("\n\x01");
  EXPECT_EQ(rig.HighLevelBytes(), "\n");
  EXPECT_TRUE(rig.ticks.empty());
  EXPECT_TRUE(rig.FolderNames().empty());

  rig.writer->Handle("x");
  EXPECT_EQ(rig.HighLevelBytes(), "\n\n\n>>>  x");
  EXPECT_EQ(rig.ticks.size(), 1u);
  EXPECT_EQ(rig.FileText("000000.mdh"), "\n\n15/03/26  10:20:30  >>>  x");

  // The same inside a run: the mark waits for the next line's first byte.
  rig.writer->Handle("\n\x01");
  // A second mark while one is already pending adds no record.
  rig.writer->Handle("\x01");
  EXPECT_EQ(rig.ticks.size(), 1u);
  // Moving the clock after the mark but before "y" shows that the stamp's time is read at the
  // printable byte: "y" is stamped 10:20:45.
  rig.calendar.now.second = 45;
  rig.writer->Handle("y\n");
  EXPECT_EQ(rig.ticks.size(), 2u);
  EXPECT_EQ(rig.HighLevelBytes(), "\n\n\n>>>  x\n\n\n>>>  y\n");
  EXPECT_EQ(rig.FileText("000000.mdh"),
            "\n\n15/03/26  10:20:30  >>>  x\n\n\n15/03/26  10:20:45  >>>  y\n");
}

TEST(HistoryWriter, AMarkInsideALineTakesEffectAtTheNextLine) {
  HistoryRig rig;
  rig.writer->EnterFolder();
  // The 0x01 inside "one more" is dropped from the text and starts a record only after the
  // following line feed, so "next" gets the second tick.
  rig.writer->Handle("one\x01 more\nnext\n");
  EXPECT_EQ(rig.ticks.size(), 2u);
  EXPECT_EQ(rig.HighLevelBytes(), "\n\n>>>  one more\n\n\n>>>  next\n");
}

TEST(HistoryWriter, ARecordRunningPastMidnightStaysInItsFileAndTheNextRecordStartsANewOne) {
  HistoryRig rig;
  rig.writer->EnterFolder();
  // The calendar dates 000000.mdh to the day it is first asked about, 14 March here, so once the
  // clock passes midnight it is yesterday's file.
  rig.calendar.now = {2026, 3, 14, 23, 59, 58};
  rig.writer->Handle("Get History from +79161234567\n");
  rig.calendar.now = {2026, 3, 15, 0, 0, 2};
  rig.writer->Handle("< segment 1 >\n< done >\n\x01");
  // Lines after midnight still belong to the record begun on 14 March, so they go to file 0.
  EXPECT_EQ(rig.writer->FileNumber(), 0u);

  rig.calendar.now = {2026, 3, 15, 0, 0, 7};
  rig.writer->Handle("Get messages\n");

  // The first record of 15 March finds 000000.mdh dated the day before and moves to number 1.
  EXPECT_EQ(rig.writer->FileNumber(), 1u);
  EXPECT_EQ(rig.FileText("000000.mdh"),
            "\n\n14/03/26  23:59:58  >>>  Get History from +79161234567\n" + kIndent +
                "< segment 1 >\n" + kIndent + "< done >\n");
  EXPECT_EQ(rig.FileText("000001.mdh"), "\n\n15/03/26  00:00:07  >>>  Get messages\n");
  EXPECT_TRUE(rig.window.lines.empty());
}

TEST(HistoryWriter, ARolloverInsideOneChunkSplitsItAtTheRecord) {
  HistoryRig rig;
  rig.writer->EnterFolder();
  // The two queued times, one for each record of a single Handle call, fall on either side of New
  // Year, so the chunk is split between two files.
  rig.calendar.upcoming = {{2026, 12, 31, 23, 59, 59}, {2027, 1, 1, 0, 0, 0}};
  rig.writer->Handle("old year\n\x01new year\n");
  EXPECT_EQ(rig.FileText("000000.mdh"), "\n\n31/12/26  23:59:59  >>>  old year\n");
  EXPECT_EQ(rig.FileText("000001.mdh"), "\n\n01/01/27  00:00:00  >>>  new year\n");
}

std::string ArchiveLine(const std::string& utf8) {
  // The window is expected to receive Windows-1251 text, so the UTF-8 literals below are converted
  // before comparing bytes.
  return common::Utf8ToCp1251(utf8);
}

TEST(HistoryWriter, AnArchiveErrorIsShownWithTheFileNameAndTheLogGoesOnOnTheConsole) {
  struct Row {
    const char* name;
    std::function<void(HistoryRig&)> spoil;
    std::string line;
  };
  const Row rows[] = {
      {"the disk refuses the bytes",
       [](HistoryRig& rig) {
         fs::create_directories(rig.folder());
         // Writes through a link to /dev/full are refused for lack of space, so the file opens but
         // its record cannot be written.
         fs::create_symlink("/dev/full", rig.folder() / "000000.mdh");
       },
       ArchiveLine("(   Ошибка записи в файл 000000.mdh   )")},
      {"the next day's name is taken by a folder",
       [](HistoryRig& rig) {
         // A file from yesterday moves the writer to number 2, whose name is already a directory,
         // so it cannot be opened.
         rig.PutFile("000001.mdh", kYesterday, "");
         rig.PutDirectory("000002.mdh");
       },
       ArchiveLine("(   Ошибка открытия файла 000002.mdh   )")},
      {"the folder has gone", [](HistoryRig& rig) { fs::remove_all(rig.folder()); },
       ArchiveLine("(   Ошибка открытия файла 000000.mdh   )")},
      {"the file's birth date cannot be read",
       [](HistoryRig& rig) {
         rig.PutFile("000005.mdh", kToday, "");
         // The file is dated today, but the calendar gives no birth date for any name in
         // undatable.
         rig.calendar.undatable.insert("000005.mdh");
       },
       ArchiveLine("(   Ошибка получения даты создания файла 000005.mdh   )")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HistoryRig rig;
    rig.writer->EnterFolder();
    // Each spoiling runs after EnterFolder, so the error comes at the first record instead of
    // ending the program as in the death tests.
    row.spoil(rig);

    rig.writer->Handle("Init Modem\n< done >\n\x01");

    // One line, though the record has a continuation line: the error is shown once and the file
    // stays closed.
    EXPECT_EQ(rig.window.lines, std::vector<std::string>{row.line});
    EXPECT_FALSE(rig.writer->FileOpen());
    EXPECT_EQ(rig.HighLevelBytes(), "\n\n>>>  Init Modem\n     < done >\n");
  }
}

TEST(HistoryWriter, AfterAnArchiveErrorNoFileIsOpenedUntilTheWindowIsClosed) {
  HistoryRig rig;
  rig.writer->EnterFolder();
  fs::create_symlink("/dev/full", rig.folder() / "000000.mdh");

  rig.writer->Handle("first\n\x01");
  ASSERT_EQ(rig.window.lines.size(), 1u);

  // The operator clears the disk but has not closed the window yet.
  fs::remove(rig.folder() / "000000.mdh");
  // While the window reports itself visible, a new record opens no file though the disk is usable
  // again, and no second line is shown.
  rig.writer->Handle("second\n\x01");
  EXPECT_FALSE(rig.writer->FileOpen());
  EXPECT_TRUE(rig.FolderNames().empty());
  EXPECT_EQ(rig.window.lines.size(), 1u);

  // With the window no longer visible, the next record opens 000000.mdh again; minute 21 in its
  // stamp shows the record is a new one.
  rig.window.visible = false;
  rig.calendar.now.minute = 21;
  rig.writer->Handle("third\n");
  EXPECT_TRUE(rig.writer->FileOpen());
  EXPECT_EQ(rig.FileText("000000.mdh"), "\n\n15/03/26  10:21:30  >>>  third\n");
  EXPECT_EQ(rig.window.lines.size(), 1u);
  EXPECT_EQ(rig.HighLevelBytes(), "\n\n>>>  first\n\n\n>>>  second\n\n\n>>>  third\n");
}

TEST(HistoryWriter, AContinuationLineWithoutAnOpenFileGoesOnlyToTheConsole) {
  HistoryRig rig;
  rig.writer->EnterFolder();
  fs::create_symlink("/dev/full", rig.folder() / "000000.mdh");
  rig.writer->Handle("first\n");
  fs::remove(rig.folder() / "000000.mdh");
  rig.window.visible = false;

  // With no mark before it this is a continuation line, and it opens no file even though the
  // window is closed and the disk is free.
  rig.writer->Handle("still the same record\n");

  EXPECT_FALSE(rig.writer->FileOpen());
  EXPECT_TRUE(rig.FolderNames().empty());
  EXPECT_EQ(rig.HighLevelBytes(), "\n\n>>>  first\n     still the same record\n");
}

TEST(HistoryWriter, StopsAtTheZeroByteAndLeavesTheRestUnhandled) {
  HistoryRig rig;
  rig.writer->EnterFolder();
  // The explicit length 17 keeps the zero and what follows it: six bytes before the zero, the zero
  // and ten after.
  EXPECT_TRUE(rig.writer->Handle(std::string("last\n\x01\0not filed\n", 17)));
  EXPECT_EQ(rig.FileText("000000.mdh"), "\n\n15/03/26  10:20:30  >>>  last\n");
  EXPECT_EQ(rig.HighLevelBytes(), "\n\n>>>  last\n");

  EXPECT_TRUE(rig.writer->Close());
  EXPECT_FALSE(rig.writer->FileOpen());
  EXPECT_TRUE(rig.writer->Close()) << "closing without a file succeeds";
}

TEST(HistoryFileName, SixDigitsAndMdhAreTheOnlyNamesThatCount) {
  EXPECT_EQ(HistoryFileName(0), "000000.mdh");
  EXPECT_EQ(HistoryFileName(42), "000042.mdh");
  EXPECT_EQ(HistoryFileName(999999), "999999.mdh");

  struct Row {
    const char* name;
    std::optional<std::uint32_t> number;
  };
  // HistoryFileNumber gives a number only for six ASCII digits followed by lower-case ".mdh"; a
  // sign, a space, five or seven digits, a letter, another case or anything after the suffix gives
  // none.
  const Row rows[] = {
      {"000000.mdh", 0u},  {"000042.mdh", 42u}, {"999999.mdh", 999999u},
      {"12345.mdh", {}},   {"0000001.mdh", {}}, {"000001.MDH", {}},
      {"000001.mdhx", {}}, {"00000a.mdh", {}},  {"-00001.mdh", {}},
      {"+00001.mdh", {}},  {" 00001.mdh", {}},  {"000001mdh", {}},
      {"000001.md", {}},   {".mdh", {}},        {"", {}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(HistoryFileNumber(row.name), row.number) << '"' << row.name << '"';
}

// A fatal box is checked in the child process of a death test: the screen says whether
// the text is exactly the expected one.
std::string expected_fatal_text;

// Runs in the death test's child as its fatal screen; the marker line it writes to stderr is what
// EXPECT_EXIT matches, and any other text is shown in UTF-8.
void CompareFatalText(const char* text) {
  if (expected_fatal_text == text)
    std::fputs("the expected fatal text\n", stderr);
  else
    std::fprintf(stderr, "another fatal text: %s\n", common::Cp1251ToUtf8(text).c_str());
}

void ExpectFatal(const std::function<void()>& action, const std::string& text_utf8) {
  // The expected text is kept in Windows-1251, the encoding CompareFatalText receives, so the
  // comparison is byte for byte.
  expected_fatal_text = common::Utf8ToCp1251(text_utf8);
  EXPECT_EXIT(
      {
        common::InstallFatalScreen(CompareFatalText);
        action();
      },
      ::testing::ExitedWithCode(1), "the expected fatal text");
}

TEST(HistoryWriterDeathTest, AFolderThatCannotBeCreatedEndsTheProgramWithItsName) {
  HistoryRig rig;
  // The start directory is still empty here, so removing it leaves no parent in which to create
  // the history folder.
  fs::remove(rig.start());
  ExpectFatal([&] { rig.writer->EnterFolder(); },
              "Ошибка: не удаётся создать католог <" + rig.folder().string() + ">");
}

TEST(HistoryWriterDeathTest, AFolderThatCannotBeEnteredEndsTheProgramWithItsName) {
  HistoryRig rig;
  // A regular file at the folder's path is reported as a folder that cannot be entered, not one
  // that cannot be created.
  std::ofstream(rig.folder()) << "a file where the folder should be";
  ExpectFatal([&] { rig.writer->EnterFolder(); },
              "Ошибка: не удаётся войти в католог <" + rig.folder().string() + ">");
}

TEST(HistoryWriterDeathTest, AFolderThatCannotBeSearchedIsFatal) {
  HistoryRig rig;
  rig.writer->EnterFolder();
  // The process leaves the entered folder and a regular file takes its place, so the first
  // record's search of the folder ends the program.
  fs::current_path(rig.start());
  fs::remove(rig.folder());
  std::ofstream(rig.folder()) << "a file where the folder should be";
  ExpectFatal([&] { rig.writer->Handle("Init Modem\n"); }, "DataBase opening failure #3");
}

}  // namespace
}  // namespace dialvane
