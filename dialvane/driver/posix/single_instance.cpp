#include "dialvane/driver/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/fatal.h"
#include "dialvane/driver/product.h"
#include "monitorlink/transport.h"

namespace dialvane {
namespace {

constexpr const char* kFailure = "ProgramAlreadyRun() failure #1";

// File names may hold anything but '/', which the identification text has no use for.
std::string LockFileName() {
  std::string name = ProductIdentification();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name + ".lock";
}

}  // namespace

bool ProgramAlreadyRun() {
  std::filesystem::path folder;
  try {
    folder = monitorlink::LinkFolder();
  } catch (const std::exception&) {
    common::Fatal(kFailure);
  }
  const std::string path = (folder / LockFileName()).string();
  // Deliberately never closed: the lock lasts as long as the process.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) common::Fatal(kFailure);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      ::close(fd);
      return true;
    }
    if (errno != EINTR) common::Fatal(kFailure);
  }
  return false;
}

}  // namespace dialvane
