// The link over real sockets: endpoints served by threads of this process and by
// forked processes.

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/securebits.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link_dir.h"
#include "monitorlink/frame.h"
#include "monitorlink/link.h"
#include "monitorlink/transport.h"

namespace monitorlink {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

struct Received {
  uint32_t code, wparam, tag;
  Bytes data;
};

// An endpoint served by its own thread that records what it receives.
class ServedEndpoint {
 public:
  explicit ServedEndpoint(std::function<std::optional<uint32_t>(const Message&)> answer =
                              [](const Message&) { return 1u; })
      : endpoint_([this, answer](const Message& m) {
          {
            std::lock_guard lock(mutex_);
            received_.push_back({m.code, m.wparam, m.tag, Bytes(m.data.begin(), m.data.end())});
          }
          return answer(m);
        }),
        thread_([this] { endpoint_.ServeUntilStopped(); }) {}
  ~ServedEndpoint() {
    endpoint_.Stop();
    thread_.join();
  }
  WindowHandle handle() const { return endpoint_.handle(); }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::vector<Received> received_;
  Endpoint endpoint_;
  std::thread thread_;
};

class LinkTest : public ::testing::Test {
 protected:
  ScopedLinkFolder folder_;
};

TEST_F(LinkTest, RegistrationSendsTheNameWithoutItsZeroAndUsesTheAnswer) {
  ServedEndpoint monitor([](const Message&) { return 0xC123u; });
  MonitorLink link(monitor.handle(), 1s);
  EXPECT_EQ(link.RegisterName("TimeTick", 0), 0xC123u);
  EXPECT_EQ(link.RegisterName("ShowRequest", 0x10203), 0xC123u);
  auto got = monitor.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, kWmCopyData);
  EXPECT_EQ(got[0].tag, 0u);
  EXPECT_EQ(got[0].wparam, 0u);
  EXPECT_EQ(got[0].data, Bytes({'T', 'i', 'm', 'e', 'T', 'i', 'c', 'k'}));  // 8 bytes, no zero
  EXPECT_EQ(got[1].wparam, 0x10203u);
  EXPECT_EQ(got[1].data.size(), 11u);
}

TEST_F(LinkTest, ANumberZeroIsANumber) {
  ServedEndpoint monitor([](const Message&) { return 0u; });
  MonitorLink link(monitor.handle(), 1s);
  std::optional<uint32_t> number = link.RegisterName("ExitReady", 0);
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(*number, 0u);
}

TEST_F(LinkTest, AReceiverThatNeverAnswersTimesOut) {
  ServedEndpoint silent([](const Message&) { return std::nullopt; });
  MonitorLink link(silent.handle(), 200ms, 200ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.RegisterName("TimeTick", 0).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_FALSE(link.SendToMonitor(5, Bytes{1, 2}).has_value());
  EXPECT_EQ(silent.received().size(), 2u);
}

TEST_F(LinkTest, AWindowThatIsNotServedTimesOut) {
  Endpoint idle([](const Message&) { return 1u; });  // nobody calls Serve()
  const auto result = SendToWindow(idle.handle(), kWmCopyData, 0, 0, {}, 150ms);
  EXPECT_EQ(result.status, SendStatus::kTimedOut);
}

TEST_F(LinkTest, SendToAMissingWindowFails) {
  const auto result = SendToWindow(0x7FFFFFF0, kWmCopyData, 0, 0, {}, 1s);
  EXPECT_EQ(result.status, SendStatus::kFailed);
}

TEST_F(LinkTest, WithoutAMonitorNothingIsSent) {
  MonitorLink link(0, 1s);
  EXPECT_FALSE(link.RegisterName("TimeTick", 0).has_value());
  EXPECT_EQ(link.SendToMonitor(7, Bytes{1}), 0u);
}

TEST_F(LinkTest, BlocksOfEverySizeArriveIntact) {
  ServedEndpoint monitor([](const Message& m) { return static_cast<uint32_t>(m.data.size()); });
  MonitorLink link(monitor.handle(), 1s, 10s);
  // Empty, one datagram, just over one datagram, a 48-segment history, a big device list.
  const size_t sizes[] = {
      0, 1, kMaxDatagramSize - kFrameHeaderSize, kMaxDatagramSize, 138262, 4 * 1024 * 1024 + 3};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    Bytes block(size);
    for (size_t i = 0; i < size; ++i)
      block[i] = static_cast<uint8_t>(i * 7 + i / 251);
    EXPECT_EQ(link.SendToMonitor(0xC001, block, 3), static_cast<uint32_t>(size));
    const auto got = monitor.received();
    ASSERT_FALSE(got.empty());
    const Received& last = got.back();
    EXPECT_EQ(last.tag, 0xC001u);
    EXPECT_EQ(last.wparam, 3u);
    EXPECT_TRUE(last.data == block);
  }
}

TEST_F(LinkTest, SendersWaitInLineAndAreServedOneAtATime) {
  std::atomic<int> inside{0}, most{0};
  ServedEndpoint window([&](const Message&) {
    int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(20ms);
    --inside;
    return 1u;
  });
  std::vector<std::thread> senders;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&] {
      if (SendToWindow(window.handle(), kWmCopyData, 0, 1, {}, 5s).answered()) ++answered;
    });
  }
  for (auto& t : senders)
    t.join();
  EXPECT_EQ(answered, 4);
  EXPECT_EQ(most, 1);
}

// The monitor's position: one of its threads is blocked sending a command to the
// satellite, and the satellite reports back to the monitor before it answers. The
// monitor's window, served by another thread, must take the report meanwhile.
TEST_F(LinkTest, AWindowReceivesWhileAThreadOfItsProcessIsBlockedInASend) {
  ServedEndpoint monitor([](const Message&) { return 0u; });
  const WindowHandle monitor_handle = monitor.handle();

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The satellite: reports to the monitor from inside its command handler.
    Endpoint command([&](const Message& m) -> std::optional<uint32_t> {
      MonitorLink link(monitor_handle, 1s, 2s);
      const Bytes report{'r', 'e', 'p'};
      if (!link.SendToMonitor(0xC0, report).has_value()) return 0u;
      return static_cast<uint32_t>(m.data.size());
    });
    // Publish the handle through the link folder: a file the parent waits for.
    const std::string marker = (folder_.path() / "child-handle").string();
    FILE* f = std::fopen((marker + ".tmp").c_str(), "w");
    std::fprintf(f, "%u", command.handle());
    std::fclose(f);
    std::rename((marker + ".tmp").c_str(), marker.c_str());
    command.Serve(5s, true);
    _exit(0);
  }
  WindowHandle satellite = 0;
  for (int i = 0; i < 500 && satellite == 0; ++i) {
    if (FILE* f = std::fopen((folder_.path() / "child-handle").c_str(), "r")) {
      unsigned value = 0;
      if (std::fscanf(f, "%u", &value) == 1) satellite = value;
      std::fclose(f);
    }
    if (satellite == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(satellite, 0u);
  const Bytes command{'I', 'n', 'i', 't', 0};
  const auto result = SendToWindow(satellite, kWmCopyData, 9, 0xC5, command, 5s);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(result.status, SendStatus::kAnswered);
  EXPECT_EQ(result.value, 5u);
  auto got = monitor.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tag, 0xC0u);
  EXPECT_EQ(got[0].data, Bytes({'r', 'e', 'p'}));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Runs `body` in a child process that has become another user but kept the
// capabilities to reach this user's private folder, as an intruder with partial
// rights would. Returns the child's exit code.
int RunAsAnotherUser(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    if (prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) != 0 || setgid(65534) != 0 ||
        setuid(65534) != 0) {
      _exit(90);
    }
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(LinkTest, PeersOfAnotherUserAreRefusedBothWays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another user id";

  // A sender of another user id gets no answer and the handler never runs.
  ServedEndpoint window([](const Message&) { return 7u; });
  const WindowHandle target = window.handle();
  int code = RunAsAnotherUser([&] {
    auto r = SendToWindow(target, kWmCopyData, 0, 1, {}, 2s);
    return r.status == SendStatus::kFailed ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(window.received().empty());

  // A window of another user id is not sent to. Our own endpoint code refuses to
  // open in a folder of another user, so the intruder binds its socket by hand.
  const WindowHandle fake = 0x07654321;
  const std::filesystem::path fake_path = folder_.path() / std::to_string(fake);
  int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_GE(listener, 0);
  pid_t intruder = fork();
  if (intruder == 0) {
    if (prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) != 0 || setuid(65534) != 0) _exit(90);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, fake_path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
      _exit(91);
    }
    int connection = accept(listener, nullptr, nullptr);
    uint8_t frame[64];
    recv(connection, frame, sizeof frame, 0);
    const auto answer = EncodeAnswer(1);
    send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    _exit(0);
  }
  close(listener);
  for (int i = 0; i < 300 && !std::filesystem::exists(fake_path); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::filesystem::exists(fake_path));
  auto r = SendToWindow(fake, kWmCopyData, 0, 1, {}, 2s);
  EXPECT_EQ(r.status, SendStatus::kFailed);
  kill(intruder, SIGKILL);
  waitpid(intruder, nullptr, 0);
}

// A receiver written by others must answer with exactly one word.
TEST_F(LinkTest, AnAnswerThatIsNotOneWordIsAFailure) {
  for (size_t answer_size : {size_t{2}, size_t{8}, size_t{4}}) {
    SCOPED_TRACE(answer_size);
    const WindowHandle handle = 0x07000000 + static_cast<WindowHandle>(answer_size);
    const std::filesystem::path path = folder_.path() / std::to_string(handle);
    int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::thread peer([&] {
      int connection = accept(listener, nullptr, nullptr);
      uint8_t frame[64];
      recv(connection, frame, sizeof frame, 0);
      const uint8_t answer[8] = {7, 0, 0, 0, 0, 0, 0, 0};
      send(connection, answer, answer_size, MSG_NOSIGNAL);
      close(connection);
    });
    const auto result = SendToWindow(handle, kWmCopyData, 0, 1, {}, 2s);
    peer.join();
    close(listener);
    if (answer_size == 4) {
      EXPECT_EQ(result.status, SendStatus::kAnswered);
      EXPECT_EQ(result.value, 7u);
    } else {
      EXPECT_EQ(result.status, SendStatus::kFailed);
    }
  }
}

// One datagram of a hand-written sender, written `after` the one before it.
struct Datagram {
  std::chrono::milliseconds after;
  Bytes bytes;
};

// A sender written by hand: a connection to `window`, its datagrams, and its answer.
int ConnectTo(const std::filesystem::path& folder, WindowHandle window) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (folder / std::to_string(window)).c_str());
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

void SendEach(int fd, const std::vector<Datagram>& datagrams) {
  for (const Datagram& datagram : datagrams) {
    std::this_thread::sleep_for(datagram.after);
    EXPECT_EQ(send(fd, datagram.bytes.data(), datagram.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(datagram.bytes.size()));
  }
}

// The size of the answer in bytes; 0 or less when the receiver closed without one (a
// connection closed with data unread is reset).
ssize_t AnswerSizeAndClose(int fd) {
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  uint8_t answer[8];
  const ssize_t n = recv(fd, answer, sizeof answer, 0);
  close(fd);
  return n;
}

Bytes Header(uint32_t size, Bytes data = {}) {
  const auto header = EncodeFrameHeader(FrameHeader{kWmCopyData, 0, 0xC001, size});
  Bytes frame(header.begin(), header.end());
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

TEST_F(LinkTest, TheReceiverJoinsLateAndSplitFramesAndDropsFramesWithMoreThanOne) {
  constexpr uint32_t kBusyTag = 0xB000;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ServedEndpoint window([released](const Message& m) {
    if (m.tag == kBusyTag) released.wait();
    return static_cast<uint32_t>(m.data.size());
  });
  const Bytes data{1, 2, 3};
  struct Case {
    const char* what;
    std::vector<Datagram> datagrams;
    bool answered;
  };
  const Case cases[] = {
      {"a whole frame at once", {{0ms, Header(3, data)}}, true},
      {"a frame written a while after connecting", {{50ms, Header(3, data)}}, true},
      {"the data a while after the header", {{0ms, Header(3)}, {50ms, data}}, true},
      {"more data than announced", {{0ms, Header(2)}, {0ms, data}}, false},
      {"a header cut short", {{0ms, Bytes{0x4A, 0, 0}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = window.received().size();
    const int fd = ConnectTo(folder_.path(), window.handle());
    SendEach(fd, c.datagrams);
    const ssize_t answer = AnswerSizeAndClose(fd);
    if (c.answered) {
      EXPECT_EQ(answer, 4);
    } else {
      EXPECT_LE(answer, 0);
    }
    const std::vector<Received> received = window.received();
    ASSERT_EQ(received.size(), before + (c.answered ? 1 : 0));
    if (c.answered) EXPECT_EQ(received.back().data, data);
  }

  // A datagram after a whole frame: both wait in the connection while the window is
  // busy with another sender, so the receiver finds them together.
  std::thread busy([&] { SendToWindow(window.handle(), kWmCopyData, 0, kBusyTag, {}, 5s); });
  while (window.received().empty() || window.received().back().tag != kBusyTag)
    std::this_thread::sleep_for(1ms);
  const int fd = ConnectTo(folder_.path(), window.handle());
  SendEach(fd, {{0ms, Header(3, data)}, {0ms, Bytes{9}}});
  release.set_value();
  busy.join();
  EXPECT_LE(AnswerSizeAndClose(fd), 0);
  EXPECT_EQ(window.received().back().tag, kBusyTag);
}

// Peers that connect, send a header and stop: each would hold the window for the
// 5 seconds a frame may take if frames were read one after another.
TEST_F(LinkTest, SendersThatStallInTheirFrameHoldUpNobody) {
  ServedEndpoint window([](const Message& m) { return static_cast<uint32_t>(m.data.size()); });
  const Bytes data{1, 2, 3};
  std::vector<int> stalled;
  for (int i = 0; i < 10; ++i) {
    stalled.push_back(ConnectTo(folder_.path(), window.handle()));
    SendEach(stalled.back(), {{0ms, Header(3)}});
  }
  const SendResult result = SendToWindow(window.handle(), kWmCopyData, 0, 1, data, 2s);
  EXPECT_TRUE(result.answered());
  EXPECT_EQ(result.value, 3u);

  // A stalled frame that goes on later is still served, in full.
  SendEach(stalled.front(), {{0ms, data}});
  EXPECT_EQ(AnswerSizeAndClose(stalled.front()), 4);
  EXPECT_EQ(window.received().back().data, data);
  EXPECT_EQ(window.received().size(), 2u);
  for (size_t i = 1; i < stalled.size(); ++i)
    close(stalled[i]);
}

// So many stalled peers that they would take every place: the one waiting longest
// makes room for a newcomer at once.
TEST_F(LinkTest, AFloodOfStalledSendersLosesItsOldestNotTheNewcomer) {
  ServedEndpoint window;
  std::vector<int> stalled;
  for (int i = 0; i < 40; ++i) {
    stalled.push_back(ConnectTo(folder_.path(), window.handle()));
    SendEach(stalled.back(), {{0ms, Header(3)}});
  }
  EXPECT_TRUE(SendToWindow(window.handle(), kWmCopyData, 0, 1, {}, 2s).answered());
  EXPECT_LE(AnswerSizeAndClose(stalled.front()), 0);  // dropped without an answer
  for (size_t i = 1; i < stalled.size(); ++i)
    close(stalled[i]);
}

// An event loop serves with Serve(0ns) when ReadyHandle() is ready: a frame that is
// still arriving must not make it wait, and its rest must make the handle ready again.
TEST_F(LinkTest, AnEventLoopIsNotHeldByAFrameStillArriving) {
  Endpoint window([](const Message& m) { return static_cast<uint32_t>(m.data.size()); });
  auto ready_within = [&](std::chrono::milliseconds limit) {
    pollfd p{static_cast<int>(window.ReadyHandle()), POLLIN, 0};
    return poll(&p, 1, static_cast<int>(limit.count())) == 1;
  };
  const int fd = ConnectTo(folder_.path(), window.handle());
  SendEach(fd, {{0ms, Header(3)}});
  ASSERT_TRUE(ready_within(2000ms));
  // The rest follows while the loop is serving; it must not be waited for.
  std::thread rest([fd] { SendEach(fd, {{300ms, Bytes{1, 2, 3}}}); });
  EXPECT_EQ(window.Serve(0ns), 0);
  EXPECT_FALSE(ready_within(0ms));
  rest.join();
  ASSERT_TRUE(ready_within(2000ms));
  EXPECT_EQ(window.Serve(0ns), 1);
  EXPECT_EQ(AnswerSizeAndClose(fd), 4);
}

TEST_F(LinkTest, AFolderOpenToOthersIsRefused) {
  ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  EXPECT_THROW(Endpoint([](const Message&) { return 1u; }), LinkError);
  EXPECT_EQ(SendToWindow(0x10000, kWmCopyData, 0, 0, {}, 100ms).status, SendStatus::kFailed);
  ASSERT_EQ(chmod(folder_.path().c_str(), 0700), 0);
  EXPECT_NO_THROW(Endpoint([](const Message&) { return 1u; }));
}

TEST_F(LinkTest, AMissingFolderIsCreatedPrivate) {
  const auto nested = folder_.path() / "a" / "link";
  ::setenv("VELMORA_LINK_DIR", nested.c_str(), 1);
  Endpoint window([](const Message&) { return 1u; });
  struct stat st {};
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(nested / std::to_string(window.handle())));
}

TEST_F(LinkTest, AWindowsFileGoesWithIt) {
  std::filesystem::path file;
  {
    Endpoint window([](const Message&) { return 1u; });
    file = folder_.path() / std::to_string(window.handle());
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace monitorlink
