/*
 * Reads the home folder of the process's real user from the password database.
 */
#include "dialvane/serial/account_home.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace dialvane {

std::optional<std::filesystem::path> AccountHomeFolder() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // Any lookup error, a missing entry, or an absent or relative home gives nullopt.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace dialvane
