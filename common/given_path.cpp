/*
 * Checks that a path given on a command line exists and can be used, and returns the system's own
 * wording when it cannot. fs::status with an error_code reports a missing path without throwing.
 * Actually opening the file, or listing the folder, is what proves access.
 */
#include "common/given_path.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace common {

namespace fs = std::filesystem;

std::optional<std::string> UnreadableFileReason(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return error.message();
  if (!fs::is_regular_file(status)) return "it is not a regular file";
  errno = 0;
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) {
    // errno is cleared before fopen, so a failure that leaves it at zero is reported as permission
    // denied rather than as error code 0.
    const int reason = errno != 0 ? errno : EACCES;
    return std::make_error_code(static_cast<std::errc>(reason)).message();
  }
  std::fclose(file);
  return std::nullopt;
}

std::optional<std::string> UnreadableFolderReason(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return error.message();
  if (!fs::is_directory(status)) return "it is not a folder";
  // The iterator is created only to prove the folder can be listed; it is dropped unread.
  fs::directory_iterator listing(path, error);
  if (error) return error.message();
  return std::nullopt;
}

}  // namespace common
