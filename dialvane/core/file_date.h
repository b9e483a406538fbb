#pragma once
// The day a history file was started: the file's creation (birth) time in the local
// time zone. Where the file system keeps no birth time (some network and older file
// systems, device files), the modification time stands in for it. For a history
// file the two differ only when its last record ran past midnight: such a file is
// then taken for the new day's file and continued, and the next day starts a new one.

#include <filesystem>
#include <optional>

namespace dialvane {

struct FileDate {
  int year = 2000;  // full year
  int month = 1;    // 1-12
  int day = 1;      // 1-31

  friend bool operator==(const FileDate&, const FileDate&) = default;
};

// The local calendar date of the file's birth time (or its modification time, see
// above); nullopt when the file cannot be examined or the time not converted.
std::optional<FileDate> CreationDate(const std::filesystem::path& file);

}  // namespace dialvane
