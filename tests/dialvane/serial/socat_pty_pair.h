#pragma once
// Two pseudo-terminals joined by socat, a peer nobody here wrote: what is written to
// one link comes out of the other, unchanged. The links live in a fresh folder that
// goes away with the pair.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace dialvane::testing_pty {

// A private folder under the system's temporary folder, removed with its contents.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "termios-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class SocatPtyPair {
 public:
  static constexpr const char* kSocat = "/usr/bin/socat";

  // Starts socat and waits until both links exist. Throws with socat's own notices
  // when they do not appear.
  SocatPtyPair()
      : near_((folder_.path() / "near").string()),
        far_((folder_.path() / "far").string()),
        log_((folder_.path() / "socat.log").string()) {
    if (access(kSocat, X_OK) != 0) {
      throw std::runtime_error(std::string(kSocat) +
                               " is missing: install it with  apt-get install socat");
    }
    const std::string near_address = "pty,raw,echo=0,link=" + near_;
    const std::string far_address = "pty,raw,echo=0,link=" + far_;
    const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) throw std::runtime_error("cannot create " + log_);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      execl(kSocat, kSocat, "-d", "-d", near_address.c_str(), far_address.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(log);
    if (pid_ < 0) throw std::runtime_error("fork failed");
    WaitForLinks();
  }

  ~SocatPtyPair() { Stop(); }

  SocatPtyPair(const SocatPtyPair&) = delete;
  SocatPtyPair& operator=(const SocatPtyPair&) = delete;

  const std::string& near() const { return near_; }
  const std::string& far() const { return far_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  // Ends socat: both pseudo-terminals lose their other side.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  void WaitForLinks() {
    namespace fs = std::filesystem;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(fs::exists(near_) && fs::exists(far_))) {
      int status = 0;
      const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (ended) pid_ = -1;
      if (ended || std::chrono::steady_clock::now() > limit) {
        Stop();
        std::ostringstream log;
        log << std::ifstream(log_).rdbuf();
        throw std::runtime_error("socat made no pty pair; its notices:\n" + log.str());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  TempFolder folder_;
  std::string near_;
  std::string far_;
  std::string log_;
  pid_t pid_ = -1;
};

}  // namespace dialvane::testing_pty
