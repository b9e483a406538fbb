#include "common/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace common {

void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  const auto fail = [&path](const char* what, int error) {
    throw std::runtime_error("cannot write \"" + path.string() + "\": " + what + ": " +
                             std::strerror(error));
  };
  // A hidden name beside the file: the rename below never crosses a file system.
  std::string temporary =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) fail("create a temporary file", errno);
  const auto remove_and_fail = [&](const char* what) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    fail(what, error);
  };
  if (::fchmod(fd, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) != 0) remove_and_fail("chmod");
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      remove_and_fail("write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // On the disk before the name points at it: after a crash the file is the old one
  // or the new one, never an empty one.
  if (::fsync(fd) != 0) remove_and_fail("fsync");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("close", error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("rename", error);
  }
}

}  // namespace common
