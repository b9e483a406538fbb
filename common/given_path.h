#pragma once
// Files and folders an operator names on a command line (a config file, a home
// folder): unlike the defaults, which may be missing, a named one must be there and
// readable, or the program would quietly run on something else than was asked for.

#include <filesystem>
#include <optional>
#include <string>

namespace common {

// Nothing when `path` is a regular file this process can open for reading; otherwise
// why not, in the system's words ("No such file or directory", "Permission denied")
// or "it is not a regular file".
std::optional<std::string> UnreadableFileReason(const std::filesystem::path& path);

// Nothing when `path` is a folder this process can list; otherwise why not, as above,
// or "it is not a folder".
std::optional<std::string> UnreadableFolderReason(const std::filesystem::path& path);

}  // namespace common
