#pragma once
// What the agent checks of its local queue database file while it runs. The embedded
// engine keeps the file it opened: a file removed or replaced behind its back goes on
// taking rows that no later start will find, and a file that became read-only cannot
// be opened again. The agent looks at the path between its operations.

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

// Which file a path names: the same device and inode are the same file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

struct DatabaseFileState {
  // The path names no file (it or a folder on the way is gone).
  bool missing = false;
  // The file the path names now; nothing when it is missing or cannot be looked at.
  std::optional<FileIdentity> identity;
  // The system's reason when the file cannot be written, or cannot be looked at; empty
  // when it can be written.
  std::string write_error;
};

DatabaseFileState LookAtDatabaseFile(const std::string& path);

}  // namespace tarnwick
