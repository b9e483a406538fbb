#pragma once
// A private link folder for one test, so that tests never meet each other's windows.

#include <stdlib.h>

#include <filesystem>
#include <string>

class ScopedLinkFolder {
 public:
  ScopedLinkFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "link-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    ::setenv("VELMORA_LINK_DIR", path_.c_str(), 1);
  }
  ~ScopedLinkFolder() {
    ::unsetenv("VELMORA_LINK_DIR");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
