// The port thread: its start, the order in which it serves what is ready at once,
// the low-level mode that holds every command back until the operator ends it, and
// the stop. A port is not needed for this (COM1 is not mapped here), except where the
// modem's traffic itself is the point.

#include "dialvane/driver/port_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dialvane/driver/memory_screen.h"
#include "dialvane/modem/port_jobs.h"
#include "tests/dialvane/sync/pumped_ui_thread.h"
#include "tests/dialvane/sync/recording_window.h"
#include "tests/dialvane/sync/signal_probe.h"
#include "support/modem_sim_process.h"

namespace dialvane {
namespace {

using testing::IsSignalled;

// Keeps every colour change of the low-level console's frame, in order.
class FrameRecordingScreen final : public Screen {
 public:
  void WriteCharacter(Console console, char character) override {
    screen.WriteCharacter(console, character);
  }
  std::uint32_t Column(Console console) override { return screen.Column(console); }
  void SetColumn(Console console, std::uint32_t column) override {
    screen.SetColumn(console, column);
  }
  void ClearToEndOfLine(Console console) override { screen.ClearToEndOfLine(console); }
  void SetColours(int control, Colour text, Colour background) override {
    if (control == kLowLevelFrame) {
      std::lock_guard lock(mutex);
      frame_backgrounds.push_back(background);
    }
    screen.SetColours(control, text, background);
  }
  void SetText(int control, std::string_view text) override { screen.SetText(control, text); }

  std::vector<Colour> FrameBackgrounds() {
    std::lock_guard lock(mutex);
    return frame_backgrounds;
  }

  MemoryScreen screen;
  std::mutex mutex;
  std::vector<Colour> frame_backgrounds;
};

struct ServedCommand {
  std::string text;
  std::uint32_t request;
  std::uint8_t source;
  friend bool operator==(const ServedCommand&, const ServedCommand&) = default;
};

class PortManagerTest : public ::testing::Test {
 protected:
  PortManagerTest() {
    job_services_.log = [this](std::string_view bytes) {
      std::lock_guard lock(mutex_);
      log_.append(bytes);
    };
    ModemPortServices services;
    services.screen = &screen_;
    services.address_of = [this](unsigned number) -> std::string {
      return number == 3 && modem_ ? modem_->address() : std::string();
    };
    port_ = std::make_unique<ModemPort>(std::move(services));
    job_services_.port = port_.get();
    job_services_.reports = &reports_;
    parts_.port = port_.get();
    parts_.job_log = job_services_.log;
    // The port alone, without a modem initialisation.
    parts_.select_port = [this](std::uint8_t index) {
      JobContext job(job_services_, 0);
      SelectPortAndInitModem(job, nullptr, index);
    };
    parts_.local_exit = &local_exit_;
    parts_.monitor_exit = &monitor_exit_;
    parts_.low_level_done = &low_level_done_;
    parts_.command_queue = &command_queue_;
    parts_.low_level_queue = &low_level_queue_;
    parts_.mailbox = &mailbox_;
    parts_.process_command = [this](const char* text, std::uint32_t request, std::uint8_t source,
                                    std::uint16_t) -> std::uint16_t {
      std::lock_guard lock(mutex_);
      served_.push_back({text, request, source});
      return 1;
    };
  }

  ~PortManagerTest() override {
    if (thread_.joinable()) {
      local_exit_.Set();
      thread_.join();
    }
  }

  void Start() {
    thread_ = std::thread([this] { PortManager(parts_); });
  }

  std::vector<ServedCommand> Served() {
    std::lock_guard lock(mutex_);
    return served_;
  }

  std::string Log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  template <typename Condition>
  static bool Eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  }

  std::unique_ptr<testing::ModemSimProcess> modem_;
  FrameRecordingScreen screen_;
  std::unique_ptr<ModemPort> port_;
  const MonitorReports reports_{
      [](monitorlink::DriverName, std::span<const std::uint8_t>, std::uint32_t) {}};
  JobServices job_services_;
  CEvent local_exit_;
  CEvent monitor_exit_;
  CEvent low_level_done_;
  CommandQueue command_queue_{1};
  CommandQueue low_level_queue_{1};
  CommandMailbox mailbox_{0};
  PortManagerParts parts_;
  std::mutex mutex_;
  std::string log_;
  std::vector<ServedCommand> served_;
  std::thread thread_;
};

TEST_F(PortManagerTest, ServesTheLowLevelQueueFirstThenTheOperatorThenTheMonitor) {
  testing::PumpedUiThread ui;
  testing::RecordingWindow main_window(ui.queue(), 0x00120034);
  // Everything is ready before the thread looks: a monitor command waiting in the
  // mailbox, an operator command, and a low-level item.
  auto monitor_answer =
      std::async(std::launch::async, [this] { return mailbox_.Send("Get messages", 77, 0); });
  ASSERT_TRUE(Eventually([this] { return IsSignalled(mailbox_.RequestHandle()); }));
  command_queue_.Post("Init Modem", &main_window, 0x8005, 115);
  low_level_queue_.Post(nullptr, nullptr, 0, 0);

  Start();
  // Low-level mode: the frame flashes three times, the pause item finds no port, and
  // the commands wait.
  ASSERT_TRUE(Eventually([this] { return screen_.FrameBackgrounds().size() == 6; }));
  EXPECT_EQ(screen_.FrameBackgrounds(),
            (std::vector<Colour>{kFrameFlashDark, kFrameFlashLight, kFrameFlashDark,
                                 kFrameFlashLight, kFrameFlashDark, kFrameFlashLight}));
  ASSERT_TRUE(Eventually([this] { return screen_.screen.TextOf(kLowLevelStatus).has_value(); }));
  EXPECT_EQ(screen_.screen.TextOf(kLowLevelStatus), "PORT CLOSED");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Served().empty());
  EXPECT_EQ(monitor_answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // "Continue": the frame rests, and the operator's command goes before the
  // monitor's, with the main window's handle as its request number.
  low_level_done_.Set();
  ASSERT_EQ(monitor_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(monitor_answer.get(), 1);
  EXPECT_EQ(screen_.FrameBackgrounds().back(), kFrameResting);
  EXPECT_EQ(Served(),
            (std::vector<ServedCommand>{{"Init Modem", 0x00120034, 1}, {"Get messages", 77, 0}}));
  // The operator's reply: the text back, the result and the tag.
  ASSERT_TRUE(Eventually([&] {
    std::promise<std::size_t> count;
    ui.queue().Post([&] { count.set_value(main_window.received.size()); });
    return count.get_future().get() == 1;
  }));
  std::promise<testing::ReceivedMessage> reply;
  ui.queue().Post([&] { reply.set_value(main_window.received.front()); });
  const testing::ReceivedMessage message = reply.get_future().get();
  EXPECT_EQ(message.message, 0x8005u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.wParam)), "Init Modem");
  EXPECT_EQ(message.lParam, (115 << 16) | 1);

  local_exit_.Set();
  thread_.join();
  EXPECT_EQ(Log(),
            std::string("Dialvane Was Started.\nSelect Port com1:  ...  < port not found >") +
                "\n\x01" + std::string(1, '\0'));
  const auto lines = screen_.screen.Lines(Console::kLowLevel);
  EXPECT_EQ(lines.back(), "Port Manager stopped.");
  EXPECT_EQ(mailbox_.Send("Init Modem", 78, 0), 0);  // closed for good
}

TEST_F(PortManagerTest, AContinueGivenBeforeTheThreadGetsToTheItemStillEndsLowLevelMode) {
  // The operator paused and went on (or hid the window) while the thread was busy: the
  // item is served, and the mode ends at once instead of waiting for a second word.
  low_level_queue_.Post(nullptr, nullptr, 0, 0);
  low_level_done_.Set();
  command_queue_.Post("Init Modem", nullptr, 0, 115);
  Start();
  ASSERT_TRUE(Eventually([this] { return Served().size() == 1; }));
  EXPECT_EQ(Served().front().text, "Init Modem");
  ASSERT_TRUE(Eventually([this] { return !screen_.FrameBackgrounds().empty(); }));
  EXPECT_EQ(screen_.FrameBackgrounds().back(), kFrameResting);
}

TEST_F(PortManagerTest, AnExitRequestGoesBeforeEverythingElse) {
  auto monitor_answer =
      std::async(std::launch::async, [this] { return mailbox_.Send("Get messages", 5, 0); });
  ASSERT_TRUE(Eventually([this] { return IsSignalled(mailbox_.RequestHandle()); }));
  command_queue_.Post("Init Modem", nullptr, 0, 115);
  low_level_queue_.Post(nullptr, nullptr, 0, 0);
  monitor_exit_.Set();

  Start();
  thread_.join();
  EXPECT_TRUE(Served().empty());
  EXPECT_TRUE(screen_.FrameBackgrounds().empty());
  EXPECT_EQ(monitor_answer.get(), 0);  // the waiting command is answered 0 by the stop
}

TEST_F(PortManagerTest, TrafficWhileNoJobWaitsIsConsumedAndTraced) {
  modem_ = std::make_unique<testing::ModemSimProcess>();
  ASSERT_FALSE(modem_->address().empty());
  port_->port_index = 2;  // COM3, where the modem is
  Start();
  ASSERT_TRUE(Eventually([this] { return Log().find("\n\x01") != std::string::npos; }));
  EXPECT_EQ(Log(), "Dialvane Was Started.\nSelect Port com3:  ...  \n\x01");

  // A low-level item starts the modem talking; the port thread traces the answer
  // from its idle wait once the item is done.
  low_level_queue_.Post(
      "\x03"
      "AT+CGMI\r",
      nullptr, 0, 0);
  ASSERT_TRUE(Eventually([this] {
    for (const auto& line : screen_.screen.Lines(Console::kLowLevel)) {
      if (line.find("WAVECOM MODEM") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ(screen_.screen.TextOf(kLowLevelStatus), "OK");
}

}  // namespace
}  // namespace dialvane
