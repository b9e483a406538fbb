// The termios backend against pseudo-terminals joined by socat. The device opens the
// near end; the test plays the far end with plain system calls, as any other program
// on the line would.

#include "dialvane/serial/posix/termios_device.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "tests/dialvane/serial/socat_pty_pair.h"

namespace dialvane {
namespace {

using namespace std::chrono_literals;
using testing_pty::SocatPtyPair;
using testing_pty::TempFolder;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Far above what a healthy run needs; a wait that ends here is a failure, not a pass.
constexpr auto kPatience = 30s;

// Copies each char as one byte, with no encoding step.
Bytes BytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Values 0 to 255 in order, including the control bytes a cooked tty would act on.
Bytes EveryByteValue() {
  Bytes bytes(256);
  for (int value = 0; value < 256; ++value)
    bytes[value] = static_cast<std::uint8_t>(value);
  return bytes;
}

// A fixed seed gives the same bytes on every run, so a failure repeats; different seeds give each
// direction its own content.
Bytes RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (auto& byte : bytes)
    byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// Compares without printing kilobytes: the sizes and the first difference.
::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& want) {
  // With both ranges given, mismatch stops at the shorter end. If got has 3 bytes equal to the
  // first 3 of a 5-byte want, the offset reported is 3.
  const auto [got_at, want_at] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (got_at == got.end() && want_at == want.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, wanted " << want.size()
                                       << "; first difference at offset " << (got_at - got.begin());
}

std::string Describe(int error) {
  return std::to_string(error) + " " + std::strerror(error);
}

// A descriptor that is closed when it goes.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { Close(); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  // Sets fd_ to -1, so a later call or the destructor closes nothing twice.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Opens a pty end the way another program would, raw and non-blocking.
int OpenRaw(const std::string& path) {
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal; O_NONBLOCK makes empty
  // reads fail with EAGAIN instead of waiting.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // On failure the negative result is returned with errno from open intact, for the caller to
  // report.
  if (fd < 0) return fd;
  termios attributes{};
  tcgetattr(fd, &attributes);
  cfmakeraw(&attributes);
  // Reads wait for at least one byte with no inter-byte timer, matching what the device itself is
  // expected to set.
  attributes.c_cc[VMIN] = 1;
  attributes.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &attributes);
  return fd;
}

// Leaves a tty the way a login shell would: line editing, echo, CR/LF translation,
// software flow control, and reads that answer 0 when nothing is there.
void MakeCooked(const std::string& path) {
  ScopedFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0) << Describe(errno);
  termios attributes{};
  ASSERT_EQ(tcgetattr(fd.get(), &attributes), 0);
  attributes.c_iflag |= ICRNL | IXON | BRKINT;
  attributes.c_oflag |= OPOST | ONLCR;
  attributes.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  // Clearing CLOCAL makes the tty honour modem lines, so the device must set it again on open.
  attributes.c_cflag &= ~CLOCAL;
  attributes.c_cc[VMIN] = 0;
  attributes.c_cc[VTIME] = 0;
  ASSERT_EQ(tcsetattr(fd.get(), TCSANOW, &attributes), 0);
}

// Stops at the first read that returns 0 or fails. On a non-blocking descriptor that is usually
// EAGAIN once the queue is empty; errors are not told apart.
void ReadAvailable(int fd, Bytes& into) {
  std::uint8_t buffer[4096];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof buffer)) > 0)
    into.insert(into.end(), buffer, buffer + count);
}

// True only when poll reports the entry ready within kPatience. POLLHUP also counts, since poll
// counts any entry with events; a timeout or an error gives false.
bool WaitReadable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, std::chrono::milliseconds(kPatience).count()) == 1;
}

// What each side received while an exchange ran.
struct Exchanged {
  Bytes at_far;
  Bytes at_device;
  int short_sends = 0;  // Send calls that took fewer bytes than were offered
};

// Sends `from_device` through the device and `from_far` from the far end at the same
// time, as the driver does: it offers bytes, waits after a short take until the
// device's descriptor is writable before offering the rest, and receives whenever the
// descriptor is readable.
Exchanged Exchange(TermiosDevice& device, int far, const Bytes& from_device,
                   const Bytes& from_far) {
  Exchanged got;
  std::size_t device_sent = 0;
  std::size_t far_sent = 0;
  bool device_full = false;
  bool far_full = false;
  const auto limit = Clock::now() + kPatience;
  // Runs until each side has at least as many bytes as the other sent, or the time limit passes.
  while (got.at_far.size() < from_device.size() || got.at_device.size() < from_far.size()) {
    if (Clock::now() > limit) {
      ADD_FAILURE() << "the exchange did not finish";
      break;
    }
    // After a short take, nothing more is offered until poll reports POLLOUT on the device's
    // descriptor.
    if (device_sent < from_device.size() && !device_full) {
      std::size_t taken = 0;
      int error = 0;
      if (!device.Send(std::span(from_device).subspan(device_sent), taken, error)) {
        ADD_FAILURE() << "Send failed: " << Describe(error);
        break;
      }
      device_sent += taken;
      // If 65536 bytes are offered and the tty takes 4096, device_sent becomes 4096, short_sends
      // becomes 1, and the device waits to be writable.
      if (device_sent < from_device.size()) {
        ++got.short_sends;
        device_full = true;
      }
    }
    if (far_sent < from_far.size() && !far_full) {
      // A write of -1 with EAGAIN leaves far_sent unchanged. far_full is set whenever anything
      // remains, so the next write waits for POLLOUT.
      const ssize_t count = write(far, from_far.data() + far_sent, from_far.size() - far_sent);
      if (count > 0) far_sent += static_cast<std::size_t>(count);
      far_full = far_sent < from_far.size();
    }
    pollfd entries[2] = {
        {device.Descriptor(), static_cast<short>(POLLIN | (device_full ? POLLOUT : 0)), 0},
        {far, static_cast<short>(POLLIN | (far_full ? POLLOUT : 0)), 0}};
    // The 100 ms timeout brings the loop back to the time check even when neither side moves.
    if (poll(entries, 2, 100) <= 0) continue;
    if (entries[0].revents & POLLOUT) device_full = false;
    // Hang-up and error also go through Receive, so a lost line shows up as a Receive failure
    // instead of a loop that spins until the limit.
    if (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      int error = 0;
      if (!device.Receive(got.at_device, error)) {
        ADD_FAILURE() << "the line was lost: " << Describe(error);
        break;
      }
    }
    if (entries[1].revents & POLLOUT) far_full = false;
    if (entries[1].revents & POLLIN) ReadAvailable(far, got.at_far);
  }
  return got;
}

// pair_ is constructed first and destroyed last, in reverse declaration order: far_ and device_
// close before socat is stopped.
class TermiosDeviceTest : public ::testing::Test {
 protected:
  // Opens the near end as the device and the far end as its peer.
  void Connect() {
    // An ASSERT inside a helper only leaves that helper, so each call is wrapped to stop the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(OpenNear());
    far_ = std::make_unique<ScopedFd>(OpenRaw(pair_.far()));
    ASSERT_GE(far_->get(), 0) << Describe(errno);
  }
  void OpenNear() {
    DeviceOpenResult opened = OpenTermiosDevice(pair_.near());
    ASSERT_EQ(opened.failure, OpenFailure::kNone) << Describe(opened.error);
    ASSERT_NE(opened.device, nullptr);
    // The result owns a PortDevice; it is cast down so the tests can reach Descriptor().
    device_.reset(static_cast<TermiosDevice*>(opened.device.release()));
  }
  termios DeviceAttributes() {
    termios attributes{};
    // EXPECT rather than ASSERT lets a value be returned; on failure it is all zeros, and the
    // caller's checks then fail as well.
    EXPECT_EQ(tcgetattr(device_->Descriptor(), &attributes), 0) << Describe(errno);
    return attributes;
  }

  SocatPtyPair pair_;
  std::unique_ptr<TermiosDevice> device_;
  std::unique_ptr<ScopedFd> far_;
};

// The near end is made cooked first, so every raw flag checked below must have come from the
// device's own open.
TEST_F(TermiosDeviceTest, OpensRawNonBlockingAndExclusive) {
  ASSERT_NO_FATAL_FAILURE(MakeCooked(pair_.near()));
  ASSERT_NO_FATAL_FAILURE(OpenNear());
  const termios attributes = DeviceAttributes();
  EXPECT_EQ(attributes.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(attributes.c_iflag & (ICRNL | IXON | BRKINT), 0u);
  EXPECT_EQ(attributes.c_oflag & OPOST, 0u);
  // CLOCAL ignores modem lines, which a pty lacks; CREAD enables receiving. Both must be set.
  EXPECT_EQ(attributes.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
  EXPECT_EQ(attributes.c_cc[VMIN], 1);
  EXPECT_EQ(attributes.c_cc[VTIME], 0);
  const int fd = device_->Descriptor();
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  int exclusive = 0;
  // TIOCGEXCL reads whether the tty refuses further opens by anyone but root.
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
}

TEST_F(TermiosDeviceTest, CarriesEveryByteValueBothWaysUnchanged) {
  // A cooked tty would echo, translate CR and LF, act on ^C, ^S, ^Q and ^Z, and hold
  // input back until a line ends.
  ASSERT_NO_FATAL_FAILURE(MakeCooked(pair_.near()));
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Each direction carries a different order, so bytes that crossed between directions would not
  // compare equal.
  Bytes backwards = EveryByteValue();
  std::reverse(backwards.begin(), backwards.end());
  const Exchanged got = Exchange(*device_, far_->get(), EveryByteValue(), backwards);
  EXPECT_TRUE(SameBytes(got.at_far, EveryByteValue()));
  EXPECT_TRUE(SameBytes(got.at_device, backwards));
}

TEST_F(TermiosDeviceTest, ALargeBlockTakesSeveralSendsAndArrivesWhole) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const Bytes out = RandomBytes(64 * 1024, 1);
  const Bytes in = RandomBytes(64 * 1024, 2);
  const Exchanged got = Exchange(*device_, far_->get(), out, in);
  EXPECT_TRUE(SameBytes(got.at_far, out));
  EXPECT_TRUE(SameBytes(got.at_device, in));
  // At least one short take proves the wait-for-writable path ran.
  EXPECT_GT(got.short_sends, 0) << "the tty took the whole block at once; nothing was waited for";
}

TEST_F(TermiosDeviceTest, AnEmptyReceiveKeepsTheLineAndTheBytesBefore) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  Bytes data = {0xAA, 0x55};
  int error = 0;
  // With nothing pending, Receive must succeed and leave the bytes already in data untouched.
  EXPECT_TRUE(device_->Receive(data, error)) << Describe(error);
  EXPECT_EQ(data, (Bytes{0xAA, 0x55}));
  // socat keeps the far pty open when the program on it closes; the line stays up
  // until socat itself ends, and a program that opens the far end again is heard.
  far_->Close();
  EXPECT_TRUE(device_->Receive(data, error)) << Describe(error);
  far_ = std::make_unique<ScopedFd>(OpenRaw(pair_.far()));
  const Exchanged got = Exchange(*device_, far_->get(), BytesOf("ok"), BytesOf("again"));
  EXPECT_EQ(got.at_device, BytesOf("again"));
  EXPECT_EQ(got.at_far, BytesOf("ok"));
}

TEST_F(TermiosDeviceTest, TheLineIsGoneWhenItsOtherSideCloses) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(Exchange(*device_, far_->get(), {}, BytesOf("hello")).at_device, BytesOf("hello"));
  // Ending socat removes the near pty's other side, which must show up as readable, as a hang-up.
  pair_.Stop();
  ASSERT_TRUE(WaitReadable(device_->Descriptor())) << "the hang-up was never reported";
  Bytes data;
  int error = 0;
  EXPECT_FALSE(device_->Receive(data, error));
  // Either code is accepted for a lost line.
  EXPECT_TRUE(error == EPIPE || error == EIO) << Describe(error);
  EXPECT_TRUE(data.empty());
  // Starts at 99 so the check shows that Send itself reset taken to 0.
  std::size_t taken = 99;
  error = 0;
  EXPECT_FALSE(device_->Send(BytesOf("lost"), taken, error));
  EXPECT_EQ(taken, 0u);
  EXPECT_NE(error, 0);
}

TEST_F(TermiosDeviceTest, HeldDeviceIsBusyUntilReleased) {
  ASSERT_NO_FATAL_FAILURE(OpenNear());
  // canonical follows socat's link to the real pty node, so both the link and the node are tried.
  const std::string device_node = fs::canonical(pair_.near()).string();
  for (const std::string& path : {pair_.near(), device_node}) {
    SCOPED_TRACE(path);
    const DeviceOpenResult second = OpenTermiosDevice(path);
    EXPECT_EQ(second.failure, OpenFailure::kBusy) << Describe(second.error);
    EXPECT_NE(second.error, 0);
    EXPECT_EQ(second.device, nullptr);
    // Refused by the kernel's exclusive mode, or (for root) by the lock.
    EXPECT_NE(second.reason.find("another program"), std::string::npos) << second.reason;
  }
  // Another program is refused too: by the kernel at open, or (root passes that) by
  // the flock serial programs take.
  {
    ScopedFd other(open(device_node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (other.get() < 0) {
      // EBUSY is the refusal from the tty's exclusive mode.
      EXPECT_EQ(errno, EBUSY) << Describe(errno);
    } else {
      // An open that gets through, as root's does, must still fail to take the flock the device
      // holds.
      EXPECT_NE(flock(other.get(), LOCK_EX | LOCK_NB), 0);
    }
  }
  // Closing the device must also end exclusive mode, as the reopen below checks.
  device_.reset();
  // A pty would stay exclusive after the close while socat holds its other side;
  // then nobody but root could open it again.
  ScopedFd plain(open(device_node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(plain.get(), 0) << Describe(errno);
  int exclusive = 1;
  ASSERT_EQ(ioctl(plain.get(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  plain.Close();
  // The device itself can open the same path again.
  ASSERT_NO_FATAL_FAILURE(OpenNear());
}

TEST(TermiosDeviceOpenTest, NamesWhyAPathIsNoSerialDevice) {
  TempFolder folder;
  const fs::path file = folder.path() / "file";
  // A regular file that opens, but on which tty calls fail.
  std::ofstream(file) << "text";
  const struct {
    std::string path;
    OpenFailure failure;
    int error;
    const char* reason;  // what the operator reads
  } cases[] = {
      {(folder.path() / "missing").string(), OpenFailure::kNotFound, ENOENT,
       "No such file or directory"},
      {(file / "below").string(), OpenFailure::kNotFound, ENOTDIR, "Not a directory"},
      {file.string(), OpenFailure::kOther, ENOTTY, "it is not a serial device"},
      {"/dev/null", OpenFailure::kOther, ENOTTY, "it is not a serial device"},
      {folder.path().string(), OpenFailure::kOther, EISDIR, "Is a directory"},
  };
  // Errors from open carry strerror's text. Paths that open but are not ttys get their own reason
  // instead of ENOTTY's text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DeviceOpenResult result = OpenTermiosDevice(c.path);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.error, c.error) << Describe(result.error);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.device, nullptr);
  }
  // Nothing was left locked: the regular file takes a lock from anyone.
  ScopedFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  // Succeeds only if no descriptor still holds a lock on the file after the failed opens.
  EXPECT_EQ(flock(fd.get(), LOCK_EX | LOCK_NB), 0);
}

// Every field not set here keeps its PortSettings default.
PortSettings Format(std::uint32_t baud, std::uint8_t data_bits, Parity parity, StopBits stop) {
  PortSettings settings;
  settings.baud_rate = baud;
  settings.data_bits = data_bits;
  settings.parity = parity;
  settings.stop_bits = stop;
  return settings;
}

// A termios with every field Apply writes set the other way, so that each row shows
// what it sets and what it clears.
termios Opposite() {
  // B50 is a rate no case asks for, so a rate that is kept shows up as B50.
  termios attributes{};
  cfsetispeed(&attributes, B50);
  cfsetospeed(&attributes, B50);
  // Starting from zeroed attributes, CS7 is the whole size field, and all three parity bits are
  // set, so a kept parity reads back as kParityBits.
  attributes.c_cflag |= CS7 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | CREAD;
  attributes.c_iflag |= IXON | IXOFF;
  attributes.c_lflag = ECHO;
  attributes.c_oflag = OPOST;
  return attributes;
}

TEST(ApplySettingsToTermiosTest, WritesRateFormatAndFlowControl) {
  constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;
  // Copies the settings, lets change edit the copy, and returns it, so each case can alter one
  // field of a standard format.
  const auto with = [](PortSettings settings, auto change) {
    change(settings);
    return settings;
  };
  const struct {
    const char* name;
    PortSettings settings;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;
    bool two_stop;
    bool crtscts;
    bool ixon;
    bool ixoff;
  } cases[] = {
      {"8N1", Format(115200, 8, Parity::kNone, StopBits::kOne), B115200, CS8, 0, false, false,
       false, false},
      {"7E1", Format(9600, 7, Parity::kEven, StopBits::kOne), B9600, CS7, PARENB, false, false,
       false, false},
      {"8O2", Format(19200, 8, Parity::kOdd, StopBits::kTwo), B19200, CS8, PARENB | PARODD, true,
       false, false, false},
      {"5M1.5", Format(300, 5, Parity::kMark, StopBits::kOneAndHalf), B300, CS5,
       PARENB | PARODD | CMSPAR, true, false, false, false},
      {"6S1", Format(1200, 6, Parity::kSpace, StopBits::kOne), B1200, CS6, PARENB | CMSPAR, false,
       false, false, false},
      {"an unknown rate keeps the old one", Format(14400, 8, Parity::kNone, StopBits::kOne), B50,
       CS8, 0, false, false, false, false},
      {"a rate of 0 keeps the old one rather than hang up",
       Format(0, 8, Parity::kNone, StopBits::kOne), B50, CS8, 0, false, false, false, false},
      {"9 data bits keep the old size", Format(9600, 9, Parity::kNone, StopBits::kOne), B9600, CS7,
       0, false, false, false, false},
      {"4 data bits keep the old size", Format(9600, 4, Parity::kNone, StopBits::kOne), B9600, CS7,
       0, false, false, false, false},
      {"an unknown parity keeps the old one",
       Format(9600, 8, static_cast<Parity>(9), StopBits::kOne), B9600, CS8, kParityBits, false,
       false, false, false},
      {"an unknown stop bit count keeps the old one",
       Format(9600, 8, Parity::kNone, static_cast<StopBits>(9)), B9600, CS8, 0, true, false, false,
       false},
      {"CTS output flow",
       with(Format(115200, 8, Parity::kNone, StopBits::kOne),
            [](PortSettings& s) { s.cts_output_flow = true; }),
       B115200, CS8, 0, false, true, false, false},
      {"XON/XOFF output",
       with(Format(115200, 8, Parity::kNone, StopBits::kOne),
            [](PortSettings& s) { s.xon_xoff_output = true; }),
       B115200, CS8, 0, false, false, true, false},
      {"XON/XOFF input",
       with(Format(115200, 8, Parity::kNone, StopBits::kOne),
            [](PortSettings& s) { s.xon_xoff_input = true; }),
       B115200, CS8, 0, false, false, false, true},
  };
  // Each case starts from a fresh Opposite(), so no case depends on the ones before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    termios attributes = Opposite();
    ApplySettingsToTermios(c.settings, attributes);
    EXPECT_EQ(cfgetispeed(&attributes), c.speed);
    EXPECT_EQ(cfgetospeed(&attributes), c.speed);
    EXPECT_EQ(attributes.c_cflag & CSIZE, c.size);
    EXPECT_EQ(attributes.c_cflag & kParityBits, c.parity);
    // 1.5 stop bits are expected as CSTOPB, the same as 2: the 5M1.5 row wants two_stop true.
    EXPECT_EQ((attributes.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ((attributes.c_cflag & CRTSCTS) != 0, c.crtscts);
    EXPECT_EQ((attributes.c_iflag & IXON) != 0, c.ixon);
    EXPECT_EQ((attributes.c_iflag & IXOFF) != 0, c.ixoff);
    // Fields that are not the settings' stay as they were.
    EXPECT_EQ(attributes.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(attributes.c_lflag, tcflag_t{ECHO});
    EXPECT_EQ(attributes.c_oflag, tcflag_t{OPOST});
  }
}

// Rates above 115200 use Linux's extra speed constants, up to B4000000.
TEST(ApplySettingsToTermiosTest, KnowsEveryStandardRate) {
  const struct {
    std::uint32_t rate;
    speed_t speed;
  } cases[] = {
      {300, B300},       {600, B600},         {1200, B1200},       {2400, B2400},
      {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},
      {921600, B921600}, {1000000, B1000000}, {2000000, B2000000}, {4000000, B4000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    termios attributes = Opposite();
    ApplySettingsToTermios(Format(c.rate, 8, Parity::kNone, StopBits::kOne), attributes);
    EXPECT_EQ(cfgetospeed(&attributes), c.speed);
    EXPECT_EQ(cfgetispeed(&attributes), c.speed);
  }
}

TEST(ApplySettingsToTermiosTest, SetsTheFlowControlCharacters) {
  PortSettings settings;
  settings.xon_character = 0x01;
  settings.xoff_character = 0x02;
  termios attributes = Opposite();
  // Everything else keeps PortSettings defaults; only VSTART and VSTOP are checked.
  ApplySettingsToTermios(settings, attributes);
  EXPECT_EQ(attributes.c_cc[VSTART], 0x01);
  EXPECT_EQ(attributes.c_cc[VSTOP], 0x02);
}

// A pty keeps rate, stop bits, the parity kind and flow control as set, but always
// reads back as eight data bits without parity, so those two are left to the table above.
TEST_F(TermiosDeviceTest, ApplyReachesTheTty) {
  // Settings carry over between steps. The third step's 14400 is unknown, so the 230400 set by the
  // second step stays.
  ASSERT_NO_FATAL_FAILURE(OpenNear());
  const auto with = [](PortSettings settings, auto change) {
    change(settings);
    return settings;
  };
  // Applied in this order to the one device.
  const struct {
    const char* name;
    PortSettings settings;
    speed_t speed;
    tcflag_t parity_kind;
    bool two_stop;
    bool crtscts;
    bool ixon_ixoff;
  } steps[] = {
      {"the working line: 115200 8N1, CTS flow",
       with(Format(115200, 8, Parity::kNone, StopBits::kOne),
            [](PortSettings& s) { s.cts_output_flow = true; }),
       B115200, 0, false, true, false},
      {"mark parity, 2 stop bits, XON/XOFF",
       with(Format(230400, 7, Parity::kMark, StopBits::kTwo),
            [](PortSettings& s) { s.xon_xoff_input = s.xon_xoff_output = true; }),
       B230400, PARODD | CMSPAR, true, false, true},
      {"an unknown rate keeps 230400; space parity",
       Format(14400, 8, Parity::kSpace, StopBits::kOne), B230400, CMSPAR, false, false, false},
      {"odd parity, 1.5 stop bits", Format(300, 8, Parity::kOdd, StopBits::kOneAndHalf), B300,
       PARODD, true, false, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    device_->Apply(step.settings);
    const termios attributes = DeviceAttributes();
    EXPECT_EQ(cfgetospeed(&attributes), step.speed);
    EXPECT_EQ(cfgetispeed(&attributes), step.speed);
    // Only PARODD and CMSPAR are read. Mark is PARODD|CMSPAR, space is CMSPAR alone, and odd is
    // PARODD alone.
    EXPECT_EQ(attributes.c_cflag & (PARODD | CMSPAR), step.parity_kind);
    EXPECT_EQ((attributes.c_cflag & CSTOPB) != 0, step.two_stop);
    EXPECT_EQ((attributes.c_cflag & CRTSCTS) != 0, step.crtscts);
    EXPECT_EQ((attributes.c_iflag & IXON) != 0, step.ixon_ixoff);
    EXPECT_EQ((attributes.c_iflag & IXOFF) != 0, step.ixon_ixoff);
    // Raw mode survives every change.
    EXPECT_EQ(attributes.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(attributes.c_cc[VMIN], 1);
  }
}

TEST_F(TermiosDeviceTest, APtyHasNoModemLinesAndTakesLineChangesQuietly) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // A default ModemStatus is what a pty must report, before and after the line changes.
  EXPECT_EQ(device_->Status(), ModemStatus{});
  EXPECT_TRUE(device_->NeedsStatusPolling());
  device_->SetDtr(false);
  device_->SetRts(false);
  device_->SetDtr(true);
  device_->SetRts(true);
  // Changing rts_control through Apply must be taken without error and must change neither status
  // nor the exchange that follows.
  for (const RtsControl rts : {RtsControl::kOff, RtsControl::kOn}) {
    PortSettings settings;
    settings.rts_control = rts;
    device_->Apply(settings);
  }
  EXPECT_EQ(device_->Status(), ModemStatus{});
  const Exchanged got = Exchange(*device_, far_->get(), BytesOf("AT\r"), BytesOf("OK\r\n"));
  EXPECT_EQ(got.at_far, BytesOf("AT\r"));
  EXPECT_EQ(got.at_device, BytesOf("OK\r\n"));
}

TEST_F(TermiosDeviceTest, PurgeInputDropsWhatArrivedBefore) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_EQ(write(far_->get(), "stale", 5), 5);
  // Waiting until the bytes are readable makes sure they sit in the input queue before the purge;
  // otherwise the purge could run first and pass without dropping anything.
  ASSERT_TRUE(WaitReadable(device_->Descriptor()));
  device_->PurgeInput();
  Bytes data;
  int error = 0;
  EXPECT_TRUE(device_->Receive(data, error)) << Describe(error);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(Exchange(*device_, far_->get(), {}, BytesOf("fresh")).at_device, BytesOf("fresh"));
}

TEST_F(TermiosDeviceTest, PurgeOutputDropsWhatTheTtyStillHeld) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // With the far end not reading, the line fills up until the tty takes nothing more.
  const Bytes filler(4096, 'x');
  std::size_t taken_total = 0;
  for (;;) {
    std::size_t taken = 0;
    int error = 0;
    ASSERT_TRUE(device_->Send(filler, taken, error)) << Describe(error);
    taken_total += taken;
    // A take of 0 means the tty accepts nothing more.
    if (taken == 0) break;
    // The cap is 64 MiB (67,108,864 bytes); a line still taking filler past that stops the test.
    ASSERT_LT(taken_total, 64u << 20) << "the line never filled up";
  }
  device_->PurgeOutput();
  const Bytes end = BytesOf("END");
  Bytes at_far;
  std::size_t end_sent = 0;
  const auto limit = Clock::now() + kPatience;
  while (at_far.size() < end.size() ||
         !std::equal(end.begin(), end.end(), at_far.end() - end.size())) {
    ASSERT_LT(Clock::now(), limit) << "the bytes after the purge never came";
    if (end_sent < end.size()) {
      std::size_t taken = 0;
      int error = 0;
      ASSERT_TRUE(device_->Send(std::span(end).subspan(end_sent), taken, error));
      end_sent += taken;
    }
    pollfd entry{far_->get(), POLLIN, 0};
    if (poll(&entry, 1, 100) == 1) ReadAvailable(far_->get(), at_far);
  }
  // If the purge drops nothing, every filler byte plus END arrives. For example, 8192 bytes of
  // filler would give 8195; any smaller count means something was dropped.
  EXPECT_LT(at_far.size(), taken_total + end.size()) << "nothing was dropped";
  // Everything before END must be filler: the purge may drop bytes but must not change them.
  EXPECT_TRUE(std::all_of(at_far.begin(), at_far.end() - end.size(),
                          [](std::uint8_t byte) { return byte == 'x'; }));
}

// pySerial, a serial program nobody here wrote: it must find the device held (it
// takes the same flock), and it configures its own end its own way before the
// exchange.
TEST_F(TermiosDeviceTest, PySerialFindsTheDeviceHeldAndTalksToIt) {
  const char* kPython = "/usr/bin/python3";
  {
    testing_support::ChildProcess probe({kPython, "-c", "import serial"});
    // A non-zero exit from the import means the module is absent, so the test is skipped rather
    // than failed.
    if (probe.Finish(kPatience) != 0) {
      GTEST_SKIP() << "pySerial is missing: install it with  apt-get install python3-serial";
    }
  }
  ASSERT_NO_FATAL_FAILURE(OpenNear());
  // The script first tries the near end with exclusive=True, which must fail while the device
  // holds it. It then sends all 256 byte values from the far end and prints the 256 bytes it reads
  // back as hex.
  const char* kScript = R"(
import sys, serial
near, far = sys.argv[1], sys.argv[2]
try:
    serial.Serial(near, exclusive=True).close()
    print("near opened")
except serial.SerialException:
    print("near busy")
port = serial.Serial(far, 115200, timeout=20)
port.write(bytes(range(256)))
print(port.read(256).hex())
)";
  testing_support::ChildProcess python({kPython, "-c", kScript, pair_.near(), pair_.far()});
  Bytes received;
  const auto limit = Clock::now() + kPatience;
  // Collects until all 256 bytes have arrived or the patience runs out.
  while (received.size() < 256 && Clock::now() < limit) {
    pollfd entry{device_->Descriptor(), POLLIN, 0};
    if (poll(&entry, 1, 100) != 1) continue;
    int error = 0;
    ASSERT_TRUE(device_->Receive(received, error)) << Describe(error);
  }
  ASSERT_TRUE(SameBytes(received, EveryByteValue())) << python.error_output();
  Bytes answer = received;
  std::reverse(answer.begin(), answer.end());
  std::size_t taken = 0;
  int error = 0;
  ASSERT_TRUE(device_->Send(answer, taken, error)) << Describe(error);
  // All 256 bytes must be taken by a single Send.
  ASSERT_EQ(taken, answer.size());
  ASSERT_EQ(python.Finish(kPatience), 0) << python.error_output();
  std::string hex;
  // Builds lowercase hex, two digits per byte, matching Python's bytes.hex().
  for (const std::uint8_t byte : answer) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  // The script must have printed exactly two lines: the busy notice and the reversed bytes.
  EXPECT_EQ(python.lines(), (std::vector<std::string>{"near busy", hex}));
}

}  // namespace
}  // namespace dialvane
