#include "tools/modem-sim/pty_line.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace modemsim {

namespace {

std::runtime_error PtyError(const std::string& path, const std::string& what, int error) {
  return std::runtime_error("cannot make the pty line " + path + ": " + what + ": " +
                            std::strerror(error));
}

UniqueFd OpenMaster(const std::string& path) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
  if (!master.valid()) throw PtyError(path, "posix_openpt", errno);
  if (::grantpt(master.get()) != 0) throw PtyError(path, "grantpt", errno);
  if (::unlockpt(master.get()) != 0) throw PtyError(path, "unlockpt", errno);
  const int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::fcntl(master.get(), F_SETFD, FD_CLOEXEC) != 0) {
    throw PtyError(path, "fcntl", errno);
  }
  return master;
}

}  // namespace

PtyLine::PtyLine(EventLoop& loop, LineListener& listener, std::string path)
    : loop_(loop),
      listener_(listener),
      path_(std::move(path)),
      master_(OpenMaster(path_)),
      writer_(loop, master_.get(), FdWriter::Kind::kTerminal, output_, [this](int error) {
        std::fprintf(stderr, "modem-sim: writing to the pty %s: %s\n", path_.c_str(),
                     std::strerror(error));
        output_.Clear();
      }) {
  char name[PATH_MAX];
  if (const int error = ::ptsname_r(master_.get(), name, sizeof name); error != 0) {
    throw PtyError(path_, "ptsname", error);
  }
  device_ = name;
  terminal_ = UniqueFd(::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal_.valid()) throw PtyError(path_, "open " + device_, errno);

  // Raw: no echo, no line editing, no CR/LF translation, all eight bits. A computer
  // that opens the device may set its own modes; these are what it finds.
  termios modes{};
  if (::tcgetattr(terminal_.get(), &modes) != 0) throw PtyError(path_, "tcgetattr", errno);
  ::cfmakeraw(&modes);
  if (::tcsetattr(terminal_.get(), TCSANOW, &modes) != 0) throw PtyError(path_, "tcsetattr", errno);

  Link();
  loop_.AddReader(master_.get(), [this] { ReadComputer(); });
  // Told from the loop, so that the owner holds the finished line before the listener
  // hears of it.
  attach_timer_ = loop_.After(std::chrono::milliseconds(0), [this] {
    listener_.OnComputerAttached(true);
    listener_.OnComputerFormat(LineFormat{});
    listener_.OnComputerControl(ComputerControl{});
  });
}

PtyLine::~PtyLine() {
  loop_.Cancel(attach_timer_);
  loop_.RemoveReader(master_.get());
  if (linked_) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path_.c_str(), target, sizeof target);
    // Another line may have taken the name over since; its link stays.
    if (length > 0 && std::string_view(target, static_cast<size_t>(length)) == device_) {
      ::unlink(path_.c_str());
    }
  }
}

void PtyLine::SendToComputer(std::string_view bytes) {
  if (writer_.failed()) return;  // said so once; the line is dead
  output_.AppendData(bytes);
  writer_.Flush();
}

void PtyLine::Disconnect() {
  std::fprintf(stderr, "modem-sim: a pty line has no connection to close; it goes on\n");
}

void PtyLine::Link() {
  struct stat status {};
  if (::lstat(path_.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
    throw std::runtime_error("cannot make the pty line " + path_ +
                             ": it exists and is not a symbolic link");
  }
  // Made under another name and renamed over the old link, so that the name never
  // points nowhere while a computer may be opening it.
  const std::string temporary = path_ + ".new-" + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  if (::symlink(device_.c_str(), temporary.c_str()) != 0) {
    throw PtyError(path_, "symlink " + temporary, errno);
  }
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw PtyError(path_, "rename", error);
  }
  linked_ = true;
}

void PtyLine::ReadComputer() {
  char buffer[4096];
  const ssize_t count = ::read(master_.get(), buffer, sizeof buffer);
  if (count > 0) {
    listener_.OnComputerBytes(std::string_view(buffer, static_cast<size_t>(count)));
    return;
  }
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // Cannot happen while the terminal side is held open; stop rather than spin on it.
  std::fprintf(stderr, "modem-sim: reading the pty %s: %s\n", path_.c_str(),
               count == 0 ? "end of file" : std::strerror(errno));
  loop_.RemoveReader(master_.get());
}

}  // namespace modemsim
