/*
 * Chooses, once per process, the folder where the embedded engine keeps its locks. A FIREBIRD_LOCK
 * already set wins; else the default folder serves when it is absent or fully accessible to this
 * user; else a private per-user folder is made and named in FIREBIRD_LOCK.
 */
#include "tarnwick/store/embedded_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tarnwick {
namespace {

// Where the engine keeps its locks unless told otherwise.
constexpr const char* kDefaultLockFolder = "/tmp/firebird";

bool DefaultLockFolderUsable() {
  // A folder that is not there yet is made by the engine, for this user.
  if (access(kDefaultLockFolder, F_OK) != 0) return errno == ENOENT;
  return access(kDefaultLockFolder, R_OK | W_OK | X_OK) == 0;
}

std::string PrivateLockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR when set and not empty; otherwise a per-user name under /tmp, such as
  // /tmp/firebird-1000 for uid 1000.
  if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/firebird";
  return "/tmp/firebird-" + std::to_string(getuid());
}

void ChooseLockFolder() {
  const char* chosen = std::getenv("FIREBIRD_LOCK");
  if (chosen != nullptr && *chosen != '\0') return;
  if (DefaultLockFolderUsable()) return;
  const std::string folder = PrivateLockFolder();
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot make the database lock folder " + folder + ": " +
                             std::strerror(errno));
  }
  struct stat info {};
  // A folder that existed already (EEXIST) must still be a directory owned by this user before it
  // is named.
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
    throw std::runtime_error("the database lock folder " + folder +
                             " is not a folder of this user");
  }
  setenv("FIREBIRD_LOCK", folder.c_str(), 1);
}

}  // namespace

void PrepareEmbeddedEngine() {
  static std::once_flag once;
  std::call_once(once, ChooseLockFolder);
}

}  // namespace tarnwick
