#pragma once
// Writes a received program image to a file in one piece: a reader that waits for the
// file never sees half of it.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace modemsim {

// Writes `bytes` to `path` through a temporary file beside it, then renames it into
// place. Returns an empty text on success, otherwise what went wrong.
std::string WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace modemsim
