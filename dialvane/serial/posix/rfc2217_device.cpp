#include "dialvane/serial/posix/rfc2217_device.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "dialvane/serial/rfc2217_address.h"
#include "dialvane/serial/rfc2217_codec.h"

namespace dialvane {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kBusyGrace = 200ms;
constexpr std::chrono::milliseconds kModemStateSilence = 1000ms;
// How much of the server's first words the busy check looks at; a server that has
// said this much without a subnegotiation is talking, not refusing.
constexpr std::size_t kPeekLimit = 4096;

// The one place where a system error becomes a kind of open failure.
OpenFailure FailureFor(int error) {
  switch (error) {
    case 0:
      return OpenFailure::kNone;
    case EINVAL:        // a malformed address
    case ENXIO:         // a host that does not resolve
    case ECONNREFUSED:  // nobody listens there
      return OpenFailure::kNotFound;
    case EBUSY:  // another client holds the port
      return OpenFailure::kBusy;
    default:
      return OpenFailure::kOther;
  }
}

// What the operator reads beside the job log's token.
std::string ReasonFor(int error) {
  switch (error) {
    case EINVAL:
      return "it is not an rfc2217://HOST:PORT address";
    case ENXIO:
      return "the host name is not known";
    case EBUSY:
      return "the server turned the connection away (is another client using the port?)";
    default:
      return std::generic_category().message(error);
  }
}

DeviceOpenResult Failed(int error) {
  DeviceOpenResult result;
  result.failure = FailureFor(error);
  result.error = error;
  result.reason = ReasonFor(error);
  return result;
}

// The resolver speaks its own codes; give each the errno that says the same.
int ResolverError(int code, bool numeric_host) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      // A bracketed host that is no IPv6 address is a malformed address.
      return numeric_host ? EINVAL : ENXIO;
    case EAI_AGAIN:
      return EAGAIN;
    case EAI_MEMORY:
      return ENOMEM;
    case EAI_SYSTEM:
      return errno != 0 ? errno : EIO;
    default:
      return EIO;
  }
}

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int PollMilliseconds(common::SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - common::SteadyClock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Connects a non-blocking socket, waiting for the connection as long as the system
// takes. 0 or the errno.
int ConnectTo(const addrinfo& address, Socket& socket_out) {
  Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                         address.ai_protocol));
  if (socket.get() < 0) return errno;
  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno == ECONNRESET) return EBUSY;  // taken and dropped at once, as below
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    for (;;) {
      pollfd entry{socket.get(), POLLOUT, 0};
      const int ready = ::poll(&entry, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return errno;
      break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    // A reset here came after the server took the connection (a server that is not
    // there refuses it): the server turned this client away at once, as a busy one does.
    if (error == ECONNRESET) return EBUSY;
    if (error != 0) return error;
  }
  socket_out = std::move(socket);
  return 0;
}

// Tries every address of the host in turn. When none takes the connection, a refusal
// anywhere says most: the host is there and nobody listens.
int Connect(const Rfc2217Address& address, Socket& socket) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (address.bracketed ? AI_NUMERICHOST : 0);
  addrinfo* list = nullptr;
  const std::string port = std::to_string(address.port);
  errno = 0;
  if (const int code = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &list);
      code != 0) {
    return ResolverError(code, address.bracketed);
  }
  int first_error = 0;
  bool refused = false;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    const int error = ConnectTo(*entry, socket);
    if (error == 0) {
      ::freeaddrinfo(list);
      return 0;
    }
    if (first_error == 0) first_error = error;
    refused = refused || error == ECONNREFUSED;
  }
  ::freeaddrinfo(list);
  if (refused) return ECONNREFUSED;
  return first_error != 0 ? first_error : ENXIO;
}

bool HasSubnegotiation(std::span<const std::uint8_t> bytes) {
  rfc2217::TelnetDecoder decoder;
  for (const std::uint8_t byte : bytes) {
    if (decoder.Feed(byte).kind == rfc2217::TelnetDecoder::Output::Kind::kSubnegotiation) {
      return true;
    }
  }
  return false;
}

// See the header: 0 when the server started the session or let the grace period
// pass, EBUSY when it closed first, another errno when the socket failed.
int WaitForSessionStart(int socket) {
  const auto deadline = common::SteadyClock::now() + common::Scaled(kBusyGrace);
  std::array<std::uint8_t, kPeekLimit> peeked;
  bool raised_low_water = false;
  int result = 0;
  for (;;) {
    const int wait = PollMilliseconds(deadline);
    if (wait == 0) break;
    pollfd entry{socket, POLLIN | POLLRDHUP, 0};
    const int ready = ::poll(&entry, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      result = errno;
      break;
    }
    if (ready == 0) break;
    const ssize_t count = ::recv(socket, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      result = (errno == ECONNRESET || errno == EPIPE) ? EBUSY : errno;
      break;
    }
    const auto size = static_cast<std::size_t>(count);
    if (HasSubnegotiation(std::span(peeked).first(size))) break;
    if (size == 0 || (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      result = EBUSY;
      break;
    }
    if (size == peeked.size()) break;
    // Peeking leaves the bytes readable, so from here on wake only when more arrive
    // (or the server closes: that is always reported).
    const int low_water = static_cast<int>(size) + 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water) != 0) break;
    raised_low_water = true;
  }
  if (raised_low_water) {
    const int one = 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one) != 0 && result == 0) {
      result = errno;
    }
  }
  return result;
}

}  // namespace

Rfc2217Device::Rfc2217Device(int socket)
    : socket_(socket), connected_at_(common::SteadyClock::now()) {}

Rfc2217Device::~Rfc2217Device() {
  ::close(socket_);
}

int Rfc2217Device::Start() {
  if (!WriteQueued()) {
    // Closed or reset before the opening could even be written: turned away.
    return (gone_error_ == EPIPE || gone_error_ == ECONNRESET) ? EBUSY : gone_error_;
  }
  return WaitForSessionStart(socket_);
}

bool Rfc2217Device::Receive(std::vector<std::uint8_t>& data, int& error) {
  if (gone_error_ != 0) {
    error = gone_error_;
    return false;
  }
  const std::size_t before = data.size();
  std::array<std::uint8_t, 4096> buffer;
  for (;;) {
    const ssize_t count = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (count > 0) {
      const auto size = static_cast<std::size_t>(count);
      session_.Receive(std::span(buffer).first(size), data);
      if (size < buffer.size()) break;
      continue;
    }
    if (count == 0) {
      gone_error_ = EPIPE;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) gone_error_ = errno;
    break;
  }
  AskForModemStateWhenSilent();
  // Answers to the server's requests go out at once, whatever the driver polls for.
  if (gone_error_ == 0) WriteQueued();
  // Data that came before the end is delivered first; the end stays readable, so the
  // next call reports it.
  if (gone_error_ != 0 && data.size() == before) {
    error = gone_error_;
    return false;
  }
  return true;
}

bool Rfc2217Device::Send(std::span<const std::uint8_t> bytes, std::size_t& taken, int& error) {
  taken = 0;
  if (gone_error_ == 0) {
    taken = session_.Send(bytes);
    WriteQueued();
  }
  if (gone_error_ != 0) {
    error = gone_error_;
    return false;
  }
  return true;
}

bool Rfc2217Device::WantsWritable() const {
  return gone_error_ == 0 && !session_.Sendable().empty();
}

bool Rfc2217Device::Flush(int& error) {
  if (gone_error_ == 0) WriteQueued();
  if (gone_error_ != 0) {
    error = gone_error_;
    return false;
  }
  return true;
}

std::size_t Rfc2217Device::OutputQueued() {
  return session_.output().queued_data();
}

ModemStatus Rfc2217Device::Status() {
  AskForModemStateWhenSilent();
  return session_.status();
}

void Rfc2217Device::SetDtr(bool on) {
  session_.SetDtr(on);
  WriteQueued();
}

void Rfc2217Device::SetRts(bool on) {
  session_.SetRts(on);
  WriteQueued();
}

void Rfc2217Device::Apply(const PortSettings& settings) {
  session_.Apply(settings);
  WriteQueued();
}

void Rfc2217Device::PurgeOutput() {
  session_.PurgeOutput();
  WriteQueued();
}

void Rfc2217Device::PurgeInput() {
  session_.PurgeInput();
  WriteQueued();
}

bool Rfc2217Device::WriteQueued() {
  while (gone_error_ == 0) {
    const std::span<const std::uint8_t> bytes = session_.Sendable();
    if (bytes.empty()) break;
    const ssize_t count = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      session_.output().Consume(static_cast<std::size_t>(count));
      continue;
    }
    if (count == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    gone_error_ = errno;
  }
  return gone_error_ == 0;
}

// Servers need not report the lines until they change; one question settles it.
void Rfc2217Device::AskForModemStateWhenSilent() {
  if (asked_for_modem_state_ || session_.status().known || gone_error_ != 0) return;
  if (common::SteadyClock::now() - connected_at_ < common::Scaled(kModemStateSilence)) return;
  asked_for_modem_state_ = true;
  session_.AskForModemState();
  WriteQueued();
}

DeviceOpenResult OpenRfc2217Device(std::string_view address) {
  const std::optional<Rfc2217Address> parsed = ParseRfc2217Address(address);
  if (!parsed) return Failed(EINVAL);
  Socket socket;
  if (const int error = Connect(*parsed, socket); error != 0) return Failed(error);
  // The line carries short exchanges (a command, an answer) that must not wait for
  // more to fill a segment.
  const int on = 1;
  if (::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return Failed(errno);
  }
  std::unique_ptr<Rfc2217Device> device(new Rfc2217Device(socket.release()));
  if (const int error = device->Start(); error != 0) return Failed(error);
  DeviceOpenResult result;
  result.device = std::move(device);
  return result;
}

}  // namespace dialvane
