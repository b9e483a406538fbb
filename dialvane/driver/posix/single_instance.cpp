#include "dialvane/driver/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// The fatal text says only that the check failed; the operator also learns which
// folder or file, and why, on standard error.
[[noreturn]] void FailBecause(const std::string& reason) {
  std::fprintf(stderr, "dialvane: %s\n", reason.c_str());
  common::Fatal(kFailure);
}

}  // namespace

bool ProgramAlreadyRun() {
  std::filesystem::path folder;
  try {
    folder = monitorlink::LinkFolder();
  } catch (const std::exception& e) {
    FailBecause(e.what());
  }
  const std::string path = (folder / LockFileName()).string();
  // Deliberately never closed: the lock lasts as long as the process.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) FailBecause("cannot open the lock file " + path + ": " + std::strerror(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      ::close(fd);
      return true;
    }
    if (errno != EINTR) FailBecause("cannot lock " + path + ": " + std::strerror(errno));
  }
  return false;
}

}  // namespace dialvane
