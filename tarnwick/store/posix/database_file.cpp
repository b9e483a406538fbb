#include "tarnwick/store/database_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwick {

DatabaseFileState LookAtDatabaseFile(const std::string& path) {
  DatabaseFileState state;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    state.missing = errno == ENOENT || errno == ENOTDIR;
    if (!state.missing) state.write_error = std::strerror(errno);
    return state;
  }
  state.identity =
      FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  // access() answers for the real user, which is the agent's: it runs set-ID nowhere.
  // It sees what a write would meet: the file's mode, an immutable flag, a read-only
  // mount.
  if (access(path.c_str(), W_OK) != 0) state.write_error = std::strerror(errno);
  return state;
}

}  // namespace tarnwick
