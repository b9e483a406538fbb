#pragma once
// Where the driver keeps its status file.

#include <filesystem>
#include <functional>

namespace dialvane {

// Reads an environment variable; nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// $RUNTIME_DIRECTORY (the first of its folders, as systemd sets it for a service with
// RuntimeDirectory=), else $XDG_RUNTIME_DIR/dialvane, else the folder of the config
// file; then "dialvane.status". A variable that is empty or not an absolute path is
// passed over.
std::filesystem::path DriverStatusPath(const std::filesystem::path& config_path,
                                       const EnvironmentLookup& environment);

}  // namespace dialvane
