/*
 * Chooses the folder of the driver's status file from the environment, falling back to the config
 * file's folder.
 */
#include "dialvane/driver/status_folder.h"

#include <string_view>

#include "dialvane/driver/status_board.h"

namespace dialvane {
namespace {

std::filesystem::path AbsoluteOrNothing(std::string_view value) {
  const std::filesystem::path folder(value);
  // An empty or relative value gives an empty path, which the caller treats as unset.
  return folder.is_absolute() ? folder : std::filesystem::path();
}

}  // namespace

std::filesystem::path DriverStatusPath(const std::filesystem::path& config_path,
                                       const EnvironmentLookup& environment) {
  std::filesystem::path folder;
  // systemd joins the folders of several RuntimeDirectory= entries with colons.
  if (const char* runtime = environment("RUNTIME_DIRECTORY"); runtime != nullptr) {
    const std::string_view list(runtime);
    // With no colon the whole value is used; "/run/a:/run/b" gives "/run/a".
    folder = AbsoluteOrNothing(list.substr(0, list.find(':')));
  }
  if (const char* user_runtime = environment("XDG_RUNTIME_DIR");
      folder.empty() && user_runtime != nullptr) {
    folder = AbsoluteOrNothing(user_runtime);
    if (!folder.empty()) folder /= "dialvane";
  }
  // A bare config file name has an empty parent, which leaves the relative path "dialvane.status".
  if (folder.empty()) folder = config_path.parent_path();
  return folder / kDriverStatusFileName;
}

}  // namespace dialvane
