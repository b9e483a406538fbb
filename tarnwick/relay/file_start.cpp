#include "tarnwick/relay/file_start.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarnwick {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& reason) {
  throw std::runtime_error("cannot read " + path.string() + ": " + reason);
}

}  // namespace

FileStart ReadFileStart(const std::filesystem::path& path, size_t limit) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) {
    Fail(path,
         error && error != std::errc::no_such_file_or_directory ? error.message() : "no such file");
  }
  // A pipe or a device could keep the reader waiting or never end.
  if (!std::filesystem::is_regular_file(status)) Fail(path, "not a regular file");

  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "the file cannot be opened");
  FileStart start;
  start.bytes.resize(limit);
  in.read(reinterpret_cast<char*>(start.bytes.data()), static_cast<std::streamsize>(limit));
  if (in.bad()) Fail(path, "the file cannot be read");
  start.bytes.resize(static_cast<size_t>(in.gcount()));
  if (start.bytes.size() == limit) {
    start.longer = in.peek() != std::ifstream::traits_type::eof();
    if (in.bad()) Fail(path, "the file cannot be read");
  }
  return start;
}

}  // namespace tarnwick
