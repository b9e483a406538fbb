/*
 * Gives tests ways to make file work fail: setting or clearing a file's immutable attribute,
 * moving the process into a mount namespace of its own, mounting a size-capped tmpfs on a folder,
 * and filling a file until writes stop. Failures come back as text built from errno instead of
 * being thrown. Calling EnterPrivateMountNamespace before building a SmallFileSystem keeps the
 * tmpfs mount inside this process's namespace. SmallFileSystem keeps its mount error, and its
 * destructor unmounts only a mount that succeeded.
 */
#include "tests/integration/file_faults.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarnwick::testing_support {
namespace {

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

std::optional<std::string> SetImmutable(const std::filesystem::path& path, bool immutable) {
  // O_RDONLY is enough for the flag ioctls, and O_NONBLOCK keeps the open from waiting on a
  // special file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return SystemError("cannot open " + path.string());
  int flags = 0;
  std::optional<std::string> error;
  // The current flags are read first so that only the immutable bit changes and every other flag
  // is written back as it was.
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    error = SystemError("cannot read the flags of " + path.string());
  } else {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
      error = SystemError("cannot set the immutable flag of " + path.string());
    }
  }
  // The descriptor is closed on every path; an empty result means the flag now has the asked-for
  // value.
  close(fd);
  return error;
}

std::optional<std::string> EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) return SystemError("cannot have a mount namespace of its own");
  // Mounts made from here on stay in this namespace, and none comes in.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return SystemError("cannot make the mounts private");
  }
  return std::nullopt;
}

SmallFileSystem::SmallFileSystem(std::filesystem::path folder, size_t bytes)
    : folder_(std::move(folder)) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  // The size option caps the bytes the tmpfs holds, which is what lets Fill run it out of space;
  // the folder is mounted owner-only, without setuid or device files.
  if (mount("tarnwick-test", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    error_ = SystemError("cannot mount a tmpfs on " + folder_.string());
  }
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH unmounts even while files on it are still open.
  if (!error_) umount2(folder_.c_str(), MNT_DETACH);
}

size_t SmallFileSystem::Fill(const std::filesystem::path& path) {
  // Returns the bytes written before a write stopped taking data, or 0 when the file cannot be
  // opened.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const std::vector<char> zeros(64 * 1024, 0);
  size_t size = 0;
  for (;;) {
    const ssize_t written = write(fd, zeros.data(), zeros.size());
    // A short write still counts; the loop ends only when a write returns zero or an error.
    if (written <= 0) break;
    size += static_cast<size_t>(written);
  }
  close(fd);
  return size;
}

}  // namespace tarnwick::testing_support
