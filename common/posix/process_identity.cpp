#include "common/process_identity.h"

#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace common {
namespace {

// The whole of a small file of /proc; false when it cannot be read.
bool ReadWhole(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

std::int64_t OwnProcessId() {
  return static_cast<std::int64_t>(::getpid());
}

bool ProgramRunning(std::int64_t pid, std::string_view program) {
  if (pid <= 0 || static_cast<std::int64_t>(static_cast<pid_t>(pid)) != pid) return false;
  // EPERM: it exists, under another user.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  const std::filesystem::path proc = std::filesystem::path("/proc") / std::to_string(pid);
  std::string comm;
  std::string command_line;
  const bool have_comm = ReadWhole(proc / "comm", comm);
  const bool have_command_line = ReadWhole(proc / "cmdline", command_line);
  if (!have_comm && !have_command_line) return true;
  // The kernel keeps 15 bytes of the name, ended by a newline.
  while (!comm.empty() && comm.back() == '\n')
    comm.pop_back();
  if (!comm.empty() && comm == program.substr(0, 15)) return true;
  const std::string first_word = command_line.substr(0, command_line.find('\0'));
  return std::filesystem::path(first_word).filename() == program;
}

}  // namespace common
