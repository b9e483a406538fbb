#pragma once
// The home folder the system's user accounts give for the user the program runs as,
// for a service started without $HOME.

#include <filesystem>
#include <optional>

namespace dialvane {

// An absolute folder, or nothing when the account has none.
std::optional<std::filesystem::path> AccountHomeFolder();

}  // namespace dialvane
