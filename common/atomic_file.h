#pragma once
// Replacing a small file whole, so that a reader sees either the old content or the
// new one and never a part: the content goes into a temporary file in the same folder,
// reaches the disk, and is then renamed over the old file in one step. The status
// files of both programs are written this way while other processes read them.

#include <filesystem>
#include <string_view>

namespace common {

// Replaces `path` (or creates it) with `bytes`. The file may be read by everyone and
// written by its owner (0644): it holds nothing secret, and an operator of another
// account reads it. Throws std::runtime_error naming the path and the system's reason;
// no temporary file is left behind then, and the old file stays as it was.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace common
