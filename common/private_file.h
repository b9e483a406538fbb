#pragma once
// A new file that only its owner may read or write, from the moment it exists: files
// that hold passwords are written this way, so no other user can open them even for
// an instant.

#include <filesystem>
#include <string_view>

namespace common {

// Creates `path`, which must not exist yet, with read and write permission for its owner
// only, and writes `bytes` to it. Throws std::runtime_error naming the path on failure;
// a file it created is removed again.
void WritePrivateFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace common
