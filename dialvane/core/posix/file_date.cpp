/*
 * Gives the local day a file was started: its birth time, or its modification time when the file
 * system reports no birth time; the result is nullopt on any failure.
 */
#include "dialvane/core/file_date.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace dialvane {

std::optional<FileDate> CreationDate(const std::filesystem::path& file) {
  struct statx status {};
  if (statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &status) != 0)
    return std::nullopt;
  if ((status.stx_mask & (STATX_BTIME | STATX_MTIME)) == 0) return std::nullopt;
  const statx_timestamp& stamp =
      (status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime : status.stx_mtime;
  const std::time_t seconds = static_cast<std::time_t>(stamp.tv_sec);
  std::tm fields{};
  if (localtime_r(&seconds, &fields) == nullptr) return std::nullopt;
  // tm_year counts from 1900 and tm_mon from 0.
  return FileDate{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday};
}

}  // namespace dialvane
