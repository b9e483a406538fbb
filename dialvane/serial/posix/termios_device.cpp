#include "dialvane/serial/posix/termios_device.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace dialvane {
namespace {

// The one place where a failed open becomes the port layer's kind of failure.
OpenFailure OpenFailureFor(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return OpenFailure::kNotFound;
    case EBUSY:
    case EACCES:
    case EPERM:
    case EWOULDBLOCK:
      return OpenFailure::kBusy;
    default:
      return OpenFailure::kOther;
  }
}

// What the operator reads beside the job log's token: the system's words, and what to
// look at where the words alone do not say.
std::string ReasonFor(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return std::generic_category().message(error) + " (is the user in the dialout group?)";
    case EWOULDBLOCK:  // the flock of another serial program
      return "another program holds the device (locked)";
    case EBUSY:  // the exclusive mode of another program
      return std::generic_category().message(error) + " (another program has it open)";
    case ENOTTY:
      return "it is not a serial device";
    default:
      return std::generic_category().message(error);
  }
}

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

constexpr std::pair<std::uint32_t, speed_t> kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

std::optional<speed_t> SpeedFor(std::uint32_t baud_rate) {
  for (const auto& [rate, speed] : kSpeeds) {
    if (rate == baud_rate) return speed;
  }
  return std::nullopt;
}

std::optional<tcflag_t> CharacterSizeFor(std::uint8_t data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    case 8:
      return CS8;
    default:
      return std::nullopt;
  }
}

// Mark and space parity send a fixed parity bit: CMSPAR with PARODD gives mark (1),
// without it space (0).
std::optional<tcflag_t> ParityFlagsFor(Parity parity) {
  switch (parity) {
    case Parity::kNone:
      return 0;
    case Parity::kOdd:
      return PARENB | PARODD;
    case Parity::kEven:
      return PARENB;
    case Parity::kMark:
      return PARENB | CMSPAR | PARODD;
    case Parity::kSpace:
      return PARENB | CMSPAR;
  }
  return std::nullopt;
}

std::optional<bool> TwoStopBitsFor(StopBits stop_bits) {
  switch (stop_bits) {
    case StopBits::kOne:
      return false;
    case StopBits::kOneAndHalf:
    case StopBits::kTwo:
      return true;
  }
  return std::nullopt;
}

void SetFlag(tcflag_t& flags, tcflag_t flag, bool on) {
  if (on) {
    flags |= flag;
  } else {
    flags &= ~flag;
  }
}

// Raw bytes both ways: no line editing, echo, signals, translation or software flow
// control. Parity is neither checked nor marked on input; that is the driver's part.
//
// VMIN is 1, not 0: with VMIN and VTIME both 0 a tty answers read() with 0 when nothing
// is there, even on a non-blocking descriptor, and that 0 could not be told from the
// end of the line. With VMIN 1 and O_NONBLOCK an empty tty answers EAGAIN instead.
void MakeRaw(termios& attributes) {
  attributes.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  attributes.c_oflag &= ~OPOST;
  attributes.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  attributes.c_cflag &= ~(CSIZE | PARENB);
  attributes.c_cflag |= CS8 | CLOCAL | CREAD;
  attributes.c_cc[VMIN] = 1;
  attributes.c_cc[VTIME] = 0;
}

DeviceOpenResult Failed(int error) {
  return DeviceOpenResult{.device = nullptr,
                          .failure = OpenFailureFor(error),
                          .error = error,
                          .reason = ReasonFor(error)};
}

}  // namespace

DeviceOpenResult OpenTermiosDevice(const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return Failed(errno);
  // From here on the device's destructor undoes whatever the steps below did.
  std::unique_ptr<TermiosDevice> device(new TermiosDevice(descriptor));
  if (!isatty(descriptor)) return Failed(ENOTTY);
  // Two locks, because programs keep to one or the other: other serial programs take
  // the flock, and the exclusive mode makes the kernel refuse every further open (for
  // anyone but root).
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) return Failed(errno);
  if (ioctl(descriptor, TIOCEXCL) != 0) return Failed(errno);
  device->exclusive_ = true;
  termios attributes{};
  if (tcgetattr(descriptor, &attributes) != 0) return Failed(errno);
  MakeRaw(attributes);
  if (tcsetattr(descriptor, TCSANOW, &attributes) != 0) return Failed(errno);
  return DeviceOpenResult{.device = std::move(device)};
}

TermiosDevice::~TermiosDevice() {
  // A pseudo-terminal keeps the exclusive mode after its last close for as long as its
  // other side stays open: without clearing it nobody but root could open it again,
  // this program included.
  if (exclusive_) ioctl(descriptor_, TIOCNXCL);
  flock(descriptor_, LOCK_UN);
  close(descriptor_);
}

// A pseudo-terminal whose other side has closed answers read() with 0 on Linux once the
// kernel has hung it up, or with EIO just before; both mean the line is gone. The
// hang-up throws away whatever the pty still held unread. (Between two socat ptys, the
// far one closing by itself ends nothing: socat keeps both sides open, and the line
// only ends when socat does.)
bool TermiosDevice::Receive(std::vector<std::uint8_t>& data, int& error) {
  const std::size_t before = data.size();
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t count = read(descriptor_, buffer, sizeof buffer);
    if (count > 0) {
      data.insert(data.end(), buffer, buffer + count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && WouldBlock(errno)) return true;
    // Bytes that came before the end are handed over first; the end stays, so the
    // next call reports it.
    if (data.size() > before) return true;
    error = count == 0 ? EPIPE : errno;
    return false;
  }
}

bool TermiosDevice::Send(std::span<const std::uint8_t> bytes, std::size_t& taken, int& error) {
  taken = 0;
  while (taken < bytes.size()) {
    const ssize_t count = write(descriptor_, bytes.data() + taken, bytes.size() - taken);
    if (count > 0) {
      taken += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    // A tty does not answer 0 for bytes offered; should one do so, nothing was taken
    // now and the rest is offered again when the descriptor is writable.
    if (count == 0 || WouldBlock(errno)) break;
    // What was taken before the failure is reported; the failure comes again with
    // the next offer.
    if (taken > 0) break;
    error = errno;
    return false;
  }
  return true;
}

bool TermiosDevice::Flush(int& /*error*/) {
  return true;
}

std::size_t TermiosDevice::OutputQueued() {
  int queued = 0;
  if (ioctl(descriptor_, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

// A pseudo-terminal answers ENOTTY: it has no modem lines. Whatever the reason, a
// status that cannot be read is unknown rather than "all lines off".
ModemStatus TermiosDevice::Status() {
  int lines = 0;
  if (ioctl(descriptor_, TIOCMGET, &lines) != 0) return ModemStatus{};
  return ModemStatus{.cts = (lines & TIOCM_CTS) != 0,
                     .dsr = (lines & TIOCM_DSR) != 0,
                     .ring = (lines & TIOCM_RNG) != 0,
                     .dcd = (lines & TIOCM_CAR) != 0,
                     .known = true};
}

void TermiosDevice::SetDtr(bool on) {
  SetModemLine(TIOCM_DTR, on);
}

void TermiosDevice::SetRts(bool on) {
  SetModemLine(TIOCM_RTS, on);
}

// Devices without modem lines refuse this; there is nothing to drive, so the refusal
// is no fault.
void TermiosDevice::SetModemLine(int line, bool on) {
  ioctl(descriptor_, on ? TIOCMBIS : TIOCMBIC, &line);
}

void TermiosDevice::Apply(const PortSettings& settings) {
  termios attributes{};
  // A device that cannot even be asked has lost its line; Receive reports that.
  if (tcgetattr(descriptor_, &attributes) != 0) return;
  ApplySettingsToTermios(settings, attributes);
  tcsetattr(descriptor_, TCSANOW, &attributes);
  // With hardware flow control the kernel drives RTS itself; handshake and toggle
  // without it are the driver's to do.
  if (!settings.cts_output_flow) {
    if (settings.rts_control == RtsControl::kOff) SetRts(false);
    if (settings.rts_control == RtsControl::kOn) SetRts(true);
  }
}

void TermiosDevice::PurgeOutput() {
  tcflush(descriptor_, TCOFLUSH);
}

void TermiosDevice::PurgeInput() {
  tcflush(descriptor_, TCIFLUSH);
}

void ApplySettingsToTermios(const PortSettings& settings, termios& attributes) {
  if (const auto speed = SpeedFor(settings.baud_rate)) {
    cfsetispeed(&attributes, *speed);
    cfsetospeed(&attributes, *speed);
  }
  if (const auto size = CharacterSizeFor(settings.data_bits)) {
    attributes.c_cflag = (attributes.c_cflag & ~CSIZE) | *size;
  }
  if (const auto parity = ParityFlagsFor(settings.parity)) {
    attributes.c_cflag = (attributes.c_cflag & ~(PARENB | PARODD | CMSPAR)) | *parity;
  }
  if (const auto two = TwoStopBitsFor(settings.stop_bits)) {
    SetFlag(attributes.c_cflag, CSTOPB, *two);
  }
  SetFlag(attributes.c_cflag, CRTSCTS, settings.cts_output_flow);
  SetFlag(attributes.c_iflag, IXON, settings.xon_xoff_output);
  SetFlag(attributes.c_iflag, IXOFF, settings.xon_xoff_input);
  attributes.c_cc[VSTART] = settings.xon_character;
  attributes.c_cc[VSTOP] = settings.xoff_character;
}

}  // namespace dialvane
