#pragma once
// The start of a file: at most a given number of bytes, and whether the file holds more.
// A file written by another program is read this way so that nothing it holds can make
// the reader take more than it has room for.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tarnwick {

struct FileStart {
  std::vector<uint8_t> bytes;  // the first bytes, at most the limit
  bool longer = false;         // the file goes on past the limit
};

// Reads the first `limit` bytes of the regular file at `path`. Throws std::runtime_error
// naming the path and the reason when it is missing, not a regular file (a folder, a
// pipe, a device) or cannot be opened or read.
FileStart ReadFileStart(const std::filesystem::path& path, size_t limit);

}  // namespace tarnwick
