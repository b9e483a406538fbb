// The pty line with the computer's end opened as a local serial device would be.

#include "tools/modem-sim/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex.h"
#include "recording_listener.h"
#include "tools/modem-sim/event_loop.h"

namespace modemsim {
namespace {

using namespace std::chrono_literals;
using testhex::Hex;
using testhex::ToHex;
using Events = std::vector<std::string>;
namespace fs = std::filesystem;

const Events kAttached = {"attached 1", "format 115200 8N1", "control dtr=1 rts=1 hw=0"};

class PtyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pty-line-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = (folder_ / "modem").string();
  }
  void TearDown() override {
    line_.reset();
    fs::remove_all(folder_);
  }

  bool PumpUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      loop_.RunFor(2ms);
    }
    return true;
  }

  // Opens the link as a computer opens its serial device.
  int OpenDevice() {
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << "cannot open " << path_;
    return fd;
  }

  // What the computer's end reads until `size` bytes came or a generous limit passed.
  static std::string ReadDevice(int fd, size_t size) {
    std::string bytes;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (bytes.size() < size && std::chrono::steady_clock::now() < limit) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t count = ::read(fd, buffer, sizeof buffer);
      if (count > 0) bytes.append(buffer, static_cast<size_t>(count));
    }
    return bytes;
  }

  // Writes from the computer's end and returns what the modem got.
  std::string ComputerSends(int fd, const std::string& bytes) {
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::string got;
    EXPECT_TRUE(PumpUntil([&] {
      got += listener_.TakeBytes();
      return got.size() >= bytes.size();
    }));
    return got;
  }

  fs::path folder_;
  std::string path_;
  EventLoop loop_;
  RecordingListener listener_;
  std::optional<PtyLine> line_;
};

TEST_F(PtyLineTest, TheListenerHearsOfTheComputerOnceTheLoopRuns) {
  line_.emplace(loop_, listener_, path_);
  EXPECT_TRUE(listener_.events().empty());
  loop_.RunFor(0ms);
  EXPECT_EQ(listener_.TakeEvents(), kAttached);
}

TEST_F(PtyLineTest, BytesPassBothWaysUntranslatedAndUnechoed) {
  line_.emplace(loop_, listener_, path_);
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(fs::read_symlink(path_).string(), line_->device());
  const int fd = OpenDevice();
  // CR, LF, DEL, Ctrl-C, Ctrl-Z, 0 and 255: a cooked terminal would change or act on them.
  const std::string from_computer = Hex("41 54 0d 0a 7f 03 1a 00 ff 11 13");
  EXPECT_EQ(ToHex(ComputerSends(fd, from_computer)), ToHex(from_computer));
  const std::string from_modem = Hex("0d 0a 4f 4b 0d 0a 0a ff 00 04");
  line_->SendToComputer(from_modem);
  EXPECT_EQ(ToHex(ReadDevice(fd, from_modem.size())), ToHex(from_modem));
  // An echoing terminal would hand the modem its own bytes back before this one.
  EXPECT_EQ(ComputerSends(fd, "Z"), "Z");
  ::close(fd);
  EXPECT_EQ(listener_.TakeEvents(), kAttached);
}

TEST_F(PtyLineTest, TheComputerMayCloseAndOpenAgain) {
  line_.emplace(loop_, listener_, path_);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int fd = OpenDevice();
    const std::string text = "AT" + std::to_string(round) + "\r";
    EXPECT_EQ(ComputerSends(fd, text), text);
    line_->SendToComputer("OK\r\n");
    EXPECT_EQ(ReadDevice(fd, 4), "OK\r\n");
    ::close(fd);
    loop_.RunFor(5ms);  // a master that read EIO now would stop the next round
  }
  EXPECT_EQ(listener_.TakeEvents(), kAttached);
}

TEST_F(PtyLineTest, ReplacesAnOldLinkAndRemovesItsOwnAtTheEnd) {
  fs::create_symlink("/dev/null", path_);
  line_.emplace(loop_, listener_, path_);
  const std::string device = line_->device();
  EXPECT_EQ(fs::read_symlink(path_).string(), device);
  line_.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
  EXPECT_EQ(fs::directory_iterator(folder_), fs::directory_iterator()) << "left files behind";
}

TEST_F(PtyLineTest, LeavesALinkSomeoneElseTookOver) {
  line_.emplace(loop_, listener_, path_);
  fs::remove(path_);
  fs::create_symlink("/dev/null", path_);
  line_.reset();
  EXPECT_EQ(fs::read_symlink(path_).string(), "/dev/null");
}

TEST_F(PtyLineTest, RefusesToReplaceAnythingButALink) {
  { std::ofstream(path_) << "not a link"; }
  fs::create_directory(folder_ / "folder");
  for (const fs::path& taken : {fs::path(path_), folder_ / "folder"}) {
    SCOPED_TRACE(taken.string());
    try {
      PtyLine line(loop_, listener_, taken.string());
      ADD_FAILURE() << "replaced " << taken;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(taken.string()), std::string::npos) << e.what();
    }
  }
  std::ifstream in(path_);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "not a link");
  EXPECT_TRUE(fs::is_directory(folder_ / "folder"));
  loop_.RunFor(0ms);
  EXPECT_TRUE(listener_.events().empty());
}

TEST_F(PtyLineTest, AMissingFolderIsAClearError) {
  const std::string nowhere = (folder_ / "no-such-folder" / "modem").string();
  try {
    PtyLine line(loop_, listener_, nowhere);
    ADD_FAILURE() << "made " << nowhere;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(nowhere), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace modemsim
