#pragma once
// Faults a test puts on the files of a running agent, as root: a file or folder made
// immutable (no write gets through, not even root's or one through a file already
// open), and a small file system of the test's own for a full disk. Each says why it
// cannot be had, for the test to skip with that reason.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::testing_support {

// Sets or clears the immutable flag of a file or folder; the reason when it cannot.
std::optional<std::string> SetImmutable(const std::filesystem::path& path, bool immutable);

// Puts this process, and the children it starts from now on, in a mount namespace of
// its own whose mounts reach no other process and end with it. Must run while the
// process has one thread; the reason when it cannot.
std::optional<std::string> EnterPrivateMountNamespace();

// A tmpfs of `bytes` mounted on an existing folder for as long as the object lives.
class SmallFileSystem {
 public:
  // The reason when the mount fails, in error(); the folder stays as it was then.
  SmallFileSystem(std::filesystem::path folder, size_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  const std::optional<std::string>& error() const { return error_; }

  // Writes a file of zeros at `path` until the file system is full; its size.
  static size_t Fill(const std::filesystem::path& path);

 private:
  std::filesystem::path folder_;
  std::optional<std::string> error_;
};

}  // namespace tarnwick::testing_support
