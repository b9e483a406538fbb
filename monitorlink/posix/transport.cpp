#include "monitorlink/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "monitorlink/frame.h"

namespace monitorlink {
namespace {

using Clock = std::chrono::steady_clock;

// A frame that has not arrived whole this long after its connection was accepted is
// dropped. Senders write the whole frame right after connecting.
constexpr auto kFrameReadLimit = std::chrono::seconds(5);

// Frames read side by side: a connection whose frame is still arriving waits among
// them without holding up the others. When all are taken, the one waiting longest is
// dropped to make room, so stalled peers cannot shut the window either.
constexpr size_t kMaxFramesArriving = 32;

// Handles look like the window handles the monitor passes on command lines: positive
// and within 31 bits, so that they survive a signed 32-bit conversion.
constexpr WindowHandle kFirstHandle = 0x00010000;
constexpr WindowHandle kLastHandle = 0x7FFFFFFF;

// How far a send's time-out may run past its deadline before it is set again: the
// socket's time-out counts from when it was set, and setting it costs a system call.
constexpr auto kTimeoutSlack = std::chrono::milliseconds(1);

std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::filesystem::path ChosenFolder() {
  if (const char* dir = std::getenv("VELMORA_LINK_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && *runtime != '\0') {
    return std::filesystem::path(runtime) / "velmora-link";
  }
  return "/tmp/velmora-link-" + std::to_string(::geteuid());
}

// Runs before every send and every new window, so the usual case, a folder that is
// already there, costs one lstat().
void EnsurePrivateFolder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      throw LinkError(ErrnoText(("cannot examine link folder " + folder.string()).c_str()));
    }
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      throw LinkError(ErrnoText(("cannot create link folder " + folder.string()).c_str()));
    }
    if (::lstat(folder.c_str(), &st) != 0) {
      throw LinkError(ErrnoText(("cannot examine link folder " + folder.string()).c_str()));
    }
  }
  if (!S_ISDIR(st.st_mode))
    throw LinkError("link folder " + folder.string() + " is not a directory");
  if (st.st_uid != ::geteuid()) {
    throw LinkError("link folder " + folder.string() + " belongs to user id " +
                    std::to_string(st.st_uid) + ", not to this user");
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw LinkError("link folder " + folder.string() + " has mode " + mode +
                    "; it must be closed to other users (0700)");
  }
}

sockaddr_un AddressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) {
    throw LinkError("link endpoint path " + text + " is too long for a local socket");
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool PeerIsSameUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::geteuid();
}

timeval ToTimeval(Clock::duration remaining) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(remaining).count();
  if (micros < 1) micros = 1;  // a zero time-out would mean "wait for ever"
  return timeval{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
}

bool SetSendTimeout(int fd, Clock::time_point deadline) {
  timeval tv = ToTimeval(deadline - Clock::now());
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

// poll() for one descriptor until the deadline; >0 ready, 0 time-out, <0 failure.
int PollUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return 0;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd p{fd, events, 0};
    int n = ::ppoll(&p, 1, &ts, nullptr);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

SendStatus FailureOf(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS ? SendStatus::kTimedOut
                                                                         : SendStatus::kFailed;
}

}  // namespace

std::filesystem::path LinkFolder() {
  std::filesystem::path folder = ChosenFolder();
  EnsurePrivateFolder(folder);
  return folder;
}

SendResult SendToWindow(WindowHandle to, uint32_t code, uint32_t wparam, uint32_t tag,
                        std::span<const uint8_t> data, std::chrono::nanoseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  SendResult result;
  if (data.size() > kMaxBlockSize) return result;

  sockaddr_un address;
  try {
    address = AddressOf(LinkFolder() / std::to_string(to));
  } catch (const LinkError&) {
    return result;
  }
  Descriptor fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return result;

  // SO_SNDTIMEO also bounds the wait for room in a busy receiver's queue of senders.
  if (!SetSendTimeout(fd.get(), deadline)) return result;
  Clock::time_point timeout_set = Clock::now();
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    result.status = FailureOf(errno);
    return result;
  }
  if (!PeerIsSameUser(fd.get())) return result;

  // The first datagram carries the header and as much of the block as fits; it is
  // gathered from both, so the block is not copied on this side.
  auto header =
      EncodeFrameHeader(FrameHeader{code, wparam, tag, static_cast<uint32_t>(data.size())});
  size_t sent = 0;
  bool first = true;
  do {
    const size_t room = kMaxDatagramSize - (first ? kFrameHeaderSize : 0);
    const size_t chunk = std::min(room, data.size() - sent);
    iovec parts[2];
    size_t count = 0;
    if (first) parts[count++] = iovec{header.data(), header.size()};
    if (chunk > 0) {
      parts[count++] = iovec{const_cast<uint8_t*>(data.data() + sent), chunk};
    }
    // The time-out set before connecting still holds for a send that follows at once;
    // it is cut to what is left once a wait has used some of it.
    if (Clock::now() - timeout_set > kTimeoutSlack) {
      if (!SetSendTimeout(fd.get(), deadline)) return result;
      timeout_set = Clock::now();
    }
    msghdr datagram{};
    datagram.msg_iov = parts;
    datagram.msg_iovlen = count;
    ssize_t n;
    do {
      n = ::sendmsg(fd.get(), &datagram, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      result.status = FailureOf(errno);
      return result;
    }
    sent += chunk;
    first = false;
  } while (sent < data.size());

  int ready = PollUntil(fd.get(), POLLIN, deadline);
  if (ready == 0) {
    result.status = SendStatus::kTimedOut;
    return result;
  }
  if (ready < 0) return result;
  std::array<uint8_t, kAnswerSize> answer{};
  ssize_t n;
  do {
    // MSG_TRUNC reports the datagram's real length: an answer is exactly one word.
    n = ::recv(fd.get(), answer.data(), answer.size(), MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(kAnswerSize)) return result;  // no answer, or not one word
  result.status = SendStatus::kAnswered;
  result.value = DecodeAnswer(answer);
  return result;
}

bool WindowExists(WindowHandle window) {
  sockaddr_un address;
  try {
    address = AddressOf(LinkFolder() / std::to_string(window));
  } catch (const LinkError&) {
    return true;  // a folder in doubt proves nothing about the window
  }
  Descriptor fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return true;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  // A full queue of senders (EAGAIN) is a window busy with a long message.
  return errno != ENOENT && errno != ECONNREFUSED;
}

// A connection whose frame is still arriving.
struct ArrivingFrame {
  int fd = -1;
  Clock::time_point deadline;
  FrameAssembler frame;
};

struct Endpoint::Sockets {
  int listen = -1;
  int wake = -1;
  // Watches the listening socket and every connection in `arriving`: what an event
  // loop waits on.
  int ready = -1;
  std::vector<int> parked;
  std::vector<ArrivingFrame> arriving;  // in order of acceptance
  std::vector<uint8_t> datagram;        // the one being read

  void Watch(int fd) const {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(ready, EPOLL_CTL_ADD, fd, &event);
  }
  // Stops watching `fd` and closes it.
  void Close(int fd) const {
    ::epoll_ctl(ready, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
  }
};

Endpoint::Endpoint(Handler handler)
    : handler_(std::move(handler)), sockets_(std::make_unique<Sockets>()) {
  const std::filesystem::path folder = LinkFolder();
  std::random_device entropy;
  std::mt19937 generator(entropy());
  std::uniform_int_distribution<WindowHandle> pick(kFirstHandle, kLastHandle);

  Descriptor listener;
  for (int attempt = 0; attempt < 64 && listener.get() < 0; ++attempt) {
    const WindowHandle candidate = pick(generator);
    const std::filesystem::path path = folder / std::to_string(candidate);
    const sockaddr_un address = AddressOf(path);
    Descriptor fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) throw LinkError(ErrnoText("cannot create a link socket"));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (errno != EADDRINUSE) throw LinkError(ErrnoText(("cannot bind " + path.string()).c_str()));
      // A file left by a process that died is stale when nobody accepts on it.
      Descriptor probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
      if (probe.get() >= 0 &&
          ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
              0 &&
          errno == ECONNREFUSED) {
        ::unlink(path.c_str());
      }
      continue;
    }
    if (::listen(fd.get(), SOMAXCONN) != 0) {
      ::unlink(path.c_str());
      throw LinkError(ErrnoText(("cannot listen on " + path.string()).c_str()));
    }
    handle_ = candidate;
    path_ = path;
    listener.reset(fd.release());
  }
  if (listener.get() < 0) throw LinkError("no free endpoint handle in " + folder.string());
  Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  Descriptor ready(::epoll_create1(EPOLL_CLOEXEC));
  if (wake.get() < 0 || ready.get() < 0) {
    ::unlink(path_.c_str());
    throw LinkError(ErrnoText("cannot create the endpoint's events"));
  }
  sockets_->wake = wake.release();
  sockets_->ready = ready.release();
  sockets_->listen = listener.release();
  sockets_->Watch(sockets_->listen);
}

Endpoint::~Endpoint() {
  for (int fd : sockets_->parked)
    ::close(fd);
  for (const ArrivingFrame& arriving : sockets_->arriving)
    ::close(arriving.fd);
  ::unlink(path_.c_str());
  ::close(sockets_->listen);
  ::close(sockets_->wake);
  ::close(sockets_->ready);
}

NativeHandle Endpoint::ReadyHandle() const {
  return sockets_->ready;
}

void Endpoint::Stop() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(sockets_->wake, &one, sizeof one);
}

void Endpoint::DropHungUpParked() {
  std::erase_if(sockets_->parked, [](int fd) {
    pollfd p{fd, 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      ::close(fd);
      return true;
    }
    return false;
  });
}

void Endpoint::DropStalledFrames() {
  // Deadlines follow the order of acceptance, so the stalled frames are at the front.
  std::vector<ArrivingFrame>& arriving = sockets_->arriving;
  const Clock::time_point now = Clock::now();
  while (!arriving.empty() && arriving.front().deadline <= now) {
    DropArriving(0, "its frame did not arrive whole within 5 seconds");
  }
}

void Endpoint::DropArriving(size_t index, const char* why) {
  if (why != nullptr) {
    std::fprintf(stderr, "monitor link: dropped a connection on window %u: %s\n",
                 static_cast<unsigned>(handle_), why);
  }
  sockets_->Close(sockets_->arriving[index].fd);
  sockets_->arriving.erase(sockets_->arriving.begin() + static_cast<std::ptrdiff_t>(index));
}

int Endpoint::Serve(std::optional<std::chrono::nanoseconds> wait, bool once) {
  int served = 0;
  auto idle_limit = [&wait] {
    return wait ? Clock::now() + std::chrono::duration_cast<Clock::duration>(*wait)
                : Clock::time_point::max();
  };
  Clock::time_point idle_until = idle_limit();
  for (;;) {
    DropHungUpParked();
    DropStalledFrames();
    Clock::time_point until = idle_until;
    if (!sockets_->arriving.empty()) until = std::min(until, sockets_->arriving.front().deadline);
    timespec ts{};
    if (until != Clock::time_point::max()) {
      const int64_t ns = std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count());
      ts = timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }
    pollfd fds[2] = {{sockets_->wake, POLLIN, 0}, {sockets_->ready, POLLIN, 0}};
    int n = ::ppoll(fds, 2, until != Clock::time_point::max() ? &ts : nullptr, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw LinkError(ErrnoText("waiting on a link endpoint failed"));
    }
    if (n == 0) {
      if (Clock::now() >= idle_until) return served;
      continue;  // a stalled frame's time is up
    }
    if (fds[0].revents != 0) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(sockets_->wake, &count, sizeof count);
      return served;
    }
    // One ready socket at a time: the others stay ready for the next round.
    epoll_event event{};
    int ready = ::epoll_wait(sockets_->ready, &event, 1, 0);
    if (ready < 0 && errno != EINTR)
      throw LinkError(ErrnoText("waiting on a link endpoint failed"));
    if (ready <= 0) continue;
    const bool message =
        event.data.fd == sockets_->listen ? AcceptSender() : ReadArriving(event.data.fd);
    idle_until = idle_limit();
    if (message) {
      ++served;
      if (once) return served;
    }
  }
}

bool Endpoint::AcceptSender() {
  int connection = ::accept4(sockets_->listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (connection < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
      return false;
    throw LinkError(ErrnoText("accepting a link connection failed"));
  }
  if (!PeerIsSameUser(connection)) {
    ::close(connection);
    std::fprintf(stderr, "monitor link: refused a sender of another user id on window %u\n",
                 static_cast<unsigned>(handle_));
    return false;
  }
  std::vector<ArrivingFrame>& arriving = sockets_->arriving;
  if (arriving.size() >= kMaxFramesArriving) {
    DropArriving(0, "too many frames arriving at once; the oldest goes");
  }
  arriving.push_back(ArrivingFrame{connection, Clock::now() + kFrameReadLimit, {}});
  sockets_->Watch(connection);
  // A sender writes its frame right after connecting, so it is usually whole already.
  return ReadArriving(connection);
}

bool Endpoint::ReadArriving(NativeHandle connection) {
  std::vector<ArrivingFrame>& arriving = sockets_->arriving;
  auto entry = std::find_if(arriving.begin(), arriving.end(), [&](const ArrivingFrame& a) {
    return a.fd == static_cast<int>(connection);
  });
  if (entry == arriving.end()) return false;
  const size_t index = static_cast<size_t>(entry - arriving.begin());
  const int fd = entry->fd;
  FrameAssembler& frame = entry->frame;
  std::vector<uint8_t>& datagram = sockets_->datagram;
  while (frame.state() == FrameAssembler::State::kNeedMore) {
    // Learn the datagram's length first: peers may send datagrams of any size.
    ssize_t length = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;  // more later
    if (length < 0 && errno == EINTR) continue;
    // Closed before the frame was complete: no message, nothing to say.
    if (length <= 0) {
      DropArriving(index, nullptr);
      return false;
    }
    if (static_cast<size_t>(length) > kFrameHeaderSize + kMaxBlockSize) {
      DropArriving(index, "a datagram longer than any frame");
      return false;
    }
    datagram.resize(static_cast<size_t>(length));
    if (::recv(fd, datagram.data(), datagram.size(), MSG_DONTWAIT) != length) {
      DropArriving(index, nullptr);
      return false;
    }
    frame.Add(datagram);
  }
  if (frame.state() != FrameAssembler::State::kComplete) {
    const std::string why = "a broken frame: " + frame.error();
    DropArriving(index, why.c_str());
    return false;
  }
  // The frame leaves the arriving ones; its connection now waits for the answer.
  ::epoll_ctl(sockets_->ready, EPOLL_CTL_DEL, fd, nullptr);
  const FrameAssembler whole = std::move(frame);
  arriving.erase(entry);
  Descriptor owned(fd);
  // One connection carries one frame: anything after it makes the frame suspect.
  if (::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT) > 0) {
    std::fprintf(stderr, "monitor link: dropped a frame followed by extra data on window %u\n",
                 static_cast<unsigned>(handle_));
    return false;
  }
  const FrameHeader& header = whole.header();
  const Message message{header.message, header.wparam, header.tag, whole.data()};
  std::optional<uint32_t> answer = handler_(message);
  if (!answer) {
    sockets_->parked.push_back(owned.release());
    return true;
  }
  const auto bytes = EncodeAnswer(*answer);
  // The sender may have given up meanwhile; nothing to do about that.
  [[maybe_unused]] ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return true;
}

}  // namespace monitorlink
