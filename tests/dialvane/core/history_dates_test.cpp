// The local time's count for the monitor and the birth date of a history file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "dialvane/core/file_date.h"
#include "dialvane/core/local_time.h"
#include "tests/dialvane/core/history_rig.h"

namespace dialvane {
namespace {

namespace fs = std::filesystem;
using testing::DateOf;

TEST(TimeTickCount, CountsFromTheTwoDigitYearWithThirtyOneDayMonths) {
  struct Row {
    LocalTime time;
    std::uint32_t count;
  };
  const Row rows[] = {
      {{2000, 1, 1, 0, 0, 0}, 0},
      {{2000, 1, 1, 0, 0, 1}, 1},
      {{2000, 2, 1, 0, 0, 0}, 31u * 24 * 3600},
      {{2001, 1, 1, 0, 0, 0}, 372u * 24 * 3600},
      {{2026, 3, 15, 10, 20, 30}, ((((26u * 12 + 2) * 31 + 14) * 24 + 10) * 60 + 20) * 60 + 30},
      // Only the last two digits of the year count.
      {{2126, 3, 15, 10, 20, 30}, ((((26u * 12 + 2) * 31 + 14) * 24 + 10) * 60 + 20) * 60 + 30},
      {{1999, 12, 31, 23, 59, 59}, ((((99u * 12 + 11) * 31 + 30) * 24 + 23) * 60 + 59) * 60 + 59},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TimeTickCount(row.time), row.count)
        << row.time.year << '-' << row.time.month << '-' << row.time.day << ' ' << row.time.hour
        << ':' << row.time.minute << ':' << row.time.second;
  }
}

TEST(CreationDate, AFreshFileWasBornTodayAndAMissingFileHasNoDate) {
  testing::HistoryRig rig;
  const fs::path file = rig.start() / "fresh.mdh";
  const LocalTime before = NowLocal();
  std::ofstream(file) << "x";
  const std::optional<FileDate> born = CreationDate(file);
  const LocalTime after = NowLocal();

  ASSERT_TRUE(born.has_value());
  // Around midnight the file may belong to either day.
  EXPECT_TRUE(*born == DateOf(before) || *born == DateOf(after))
      << born->year << '-' << born->month << '-' << born->day;

  EXPECT_EQ(CreationDate(rig.start() / "missing.mdh"), std::nullopt);
}

}  // namespace
}  // namespace dialvane
