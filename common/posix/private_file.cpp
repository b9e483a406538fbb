/*
 * Creates a new file that only its owner may read or write, and writes the bytes to it. When a
 * step after creating the file fails, the file is closed and removed before the error is thrown.
 */
#include "common/private_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace common {

void WritePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  auto fail = [&path](const char* what, int error) {
    throw std::runtime_error("cannot write \"" + path.string() + "\": " + what + ": " +
                             std::strerror(error));
  };
  // O_EXCL makes open fail if the path already exists, even as a symbolic link, so no existing
  // file is ever overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) fail("create", errno);
  auto remove_and_fail = [&](const char* what) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    fail(what, error);
  };
  // The umask may have taken bits away; the file gets exactly these two.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) remove_and_fail("chmod");
  // write may take fewer bytes than it was asked to; the loop goes on from there, and it retries
  // after an interruption by a signal.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      remove_and_fail("write");
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    fail("close", error);
  }
}

}  // namespace common
