// The low-level console window with the real port thread and a modem-sim modem behind
// it: its commands reach the modem in the order they were given, closing it lets the
// port thread go back to its own work, and "Abort  CALL" hangs up a call by its DTR
// line while the port thread is busy with the call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenuBar>

#include "dialvane/driver/port_manager.h"
#include "dialvane/modem/port_jobs.h"
#include "dialvane/ui/low_level_window.h"
#include "dialvane/ui/qt_ui_thread.h"
#include "dialvane/ui/window_screen.h"
#include "support/modem_sim_process.h"
#include "ui_test_application.h"

namespace dialvane::ui {
namespace {

using nlohmann::json;

// Fixture that runs the real ModemPort and PortManager against a modem-sim process, with
// PortManager on its own thread. The window, the DriverState and the queues are members, so the
// port thread and the UI thread meet on the same objects.
class LowLevelPortTest : public ::testing::Test {
 protected:
  // Call once per test, before anything that needs the port thread. It starts the sim with
  // `scenario` and builds a port where only port number 1 resolves to the sim's address; any other
  // number gets an empty string. It then points every exit event and queue of parts_ at state_.
  void Start(const json& scenario) {
    modem_ = std::make_unique<dialvane::testing::ModemSimProcess>(scenario);
    // An empty address means the sim did not come up. The ASSERT returns from Start before the
    // thread is made, so the destructor finds nothing to join.
    ASSERT_FALSE(modem_->address().empty());
    ModemPortServices services;
    services.screen = &screen_;
    services.address_of = [this](unsigned number) {
      return number == 1 ? modem_->address() : std::string();
    };
    port_ = std::make_unique<ModemPort>(std::move(services));
    // The same port object is reachable through state_, the job services and parts_.
    state_.modem_port = port_.get();
    job_services_.port = port_.get();
    job_services_.reports = &reports_;
    job_services_.log = [](std::string_view) {};
    parts_.port = port_.get();
    parts_.job_log = job_services_.log;
    // Each port selection runs SelectPortAndInitModem in a fresh JobContext over the shared job
    // services, built with 0 and given nullptr as its second argument.
    parts_.select_port = [this](std::uint8_t index) {
      JobContext job(job_services_, 0);
      SelectPortAndInitModem(job, nullptr, index);
    };
    parts_.local_exit = &state_.local_exit;
    parts_.monitor_exit = &state_.monitor_exit;
    parts_.low_level_done = &state_.low_level_done;
    parts_.command_queue = &state_.command_queue;
    parts_.low_level_queue = &state_.low_level_queue;
    parts_.mailbox = &state_.mailbox;
    // Plays the high-level command handler. It runs on the port thread while tests read served_ on
    // the UI thread, hence mutex_. Every command is answered 1.
    parts_.process_command = [this](const char* text, std::uint32_t, std::uint8_t,
                                    std::uint16_t) -> std::uint16_t {
      std::lock_guard lock(mutex_);
      served_.push_back(text);
      return 1;
    };
    // PortManager returns only after an exit event is set; stopped_ then tells the destructor the
    // thread is done with the windows.
    thread_ = std::thread([this] {
      PortManager(parts_);
      stopped_ = true;
    });
  }

  // Members are destroyed only after this body, so the port thread must be stopped here, while the
  // window, port and queues it uses still exist.
  ~LowLevelPortTest() override {
    if (thread_.joinable()) {
      state_.local_exit.Set();
      // The port thread may be sending to the windows: let them answer.
      while (!stopped_) Pump(10);
      // The join only happens once stopped_ is true, so it does not wait on a thread blocked on an
      // unanswered window.
      thread_.join();
    }
  }

  // Runs the UI thread's loop for `milliseconds`.
  static void Pump(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
      // Each pass handles events for at most 5 ms and then sleeps 1 ms, so posts from the port
      // thread are delivered without spinning the CPU.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Runs the UI thread's loop until `condition` holds, or 20 s.
  static bool Until(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
      // After 20000 ms this returns false, so a condition that never holds fails its ASSERT
      // instead of hanging the run.
      if (timer.elapsed() > 20000) return false;
      Pump(10);
    }
    return true;
  }

  // Searches every line traced so far in the low-level console, so output from earlier commands
  // also matches.
  bool TraceHas(const std::string& text) {
    for (const std::string& line : window_.console().text().Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Sends Return synchronously, the same path a key press takes, so the window has posted the
  // command before Type returns.
  void Type(const QString& text) {
    window_.command_line().setText(text);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&window_.command_line(), &press);
  }

  // Returns the first action with exactly this label that carries a command. Same-labelled items
  // without a command are skipped, and nullptr means there is none.
  QAction* MenuItem(const char* visible) {
    for (QAction* action : window_.menuBar()->findChildren<QAction*>()) {
      if (action->text() == QString::fromUtf8(visible) && window_.CommandOf(*action) != nullptr)
        return action;
    }
    return nullptr;
  }

  // Lists the `line` of each sim event whose kind is "command", in the order the sim logged them.
  std::vector<std::string> CommandLines() {
    std::vector<std::string> lines;
    for (const json& event : modem_->EventsSoFar()) {
      if (event.value("event", "") == "command") lines.push_back(event.value("line", ""));
    }
    return lines;
  }

  // Declaration order matters: the application exists before any widget, and screen_ is built from
  // high_level_ and the window's console, both declared above it.
  QApplication& application_ = testing::Application();
  QtUiThread ui_;
  DriverState state_;
  LowLevelWindow window_{ui_, state_, "+79000000000"};
  ConsoleView high_level_{nullptr, ui_};
  WindowScreen screen_{high_level_, window_.console()};
  std::unique_ptr<dialvane::testing::ModemSimProcess> modem_;
  std::unique_ptr<ModemPort> port_;
  const MonitorReports reports_{
      [](monitorlink::DriverName, std::span<const std::uint8_t>, std::uint32_t) {}};
  JobServices job_services_;
  PortManagerParts parts_;
  std::mutex mutex_;
  std::vector<std::string> served_;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

TEST_F(LowLevelPortTest, AMenuCommandGivenWhileATypedOneWaitsReachesTheModemAfterIt) {
  // The status label is registered before Start, so the port layer's writes to it land on the
  // window from the first command.
  screen_.RegisterControl(kLowLevelStatus, window_.status_window());
  Start(json::object());
  window_.show();
  // ATI3 goes first; the menu command is given while ATI3 still waits for its answer.
  Type("ATI3");
  ASSERT_NE(MenuItem("Конфигурация  из  RАM"), nullptr);
  MenuItem("Конфигурация  из  RАM")->trigger();
  // The command line is enabled again only once the typed command has completed.
  ASSERT_TRUE(Until([&] { return window_.command_line().isEnabled(); }));
  ASSERT_TRUE(Until([&] { return TraceHas("Q:0") || TraceHas("E1"); }))
      << "the modem's answer to AT&V0 is traced";
  const std::vector<std::string> lines = CommandLines();
  ASSERT_GE(lines.size(), 2u);
  // Only the last two lines are compared, so whatever the port sent before them does not affect
  // the result.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"ATI3", "AT&V0"}));
}

// Pause holds the port thread in low-level mode, so a command posted on the high-level queue must
// wait. Closing the window sets low_level_done, and then the command is served.
TEST_F(LowLevelPortTest, ClosingTheWindowLetsThePortThreadGoBackToItsOwnWork) {
  Start(json::object());
  window_.show();
  window_.findChild<QPushButton*>("pauseButton")->click();
  Pump(300);
  // The item goes on the high-level command_queue, not the low-level one the window uses.
  state_.command_queue.Post("Init Modem", nullptr, 0, 115);
  // 300 ms gives the port thread time to serve the command if it were not held back.
  Pump(300);
  {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(served_.empty()) << "held back while the port thread serves the window";
  }
  EXPECT_FALSE(state_.low_level_done.Test());
  window_.close();
  EXPECT_FALSE(window_.isVisible());
  EXPECT_TRUE(state_.low_level_done.Test()) << "closing the window ends low-level mode";
  ASSERT_TRUE(Until([&] {
    std::lock_guard lock(mutex_);
    return served_ == std::vector<std::string>{"Init Modem"};
  })) << served_.size() << " served; low-level done: " << state_.low_level_done.Test();
}

TEST_F(LowLevelPortTest, AbortCallHangsUpByDtrWhileACallIsUp) {
  // The sim answers this number with CONNECT 9600 after 100 ms, and the scenario keeps the call
  // after connecting, so it stays up until the driver drops it.
  Start({{"numbers",
          {{"+79161234567", {{"result", "CONNECT 9600"}, {"delay_ms", 100},
                             {"station", {{"then", "keep"}}}}}}}});
  window_.show();
  Type("ATD+79161234567");
  ASSERT_TRUE(Until([&] { return TraceHas("CONNECT 9600"); }));
  window_.findChild<QPushButton*>("abortCallButton")->click();
  bool dropped = false;
  ASSERT_TRUE(Until([&] {
    // The whole event log is rescanned on each poll; once a DTR hangup is seen, the flag stays
    // true.
    for (const json& event : modem_->EventsSoFar()) {
      if (event.value("event", "") == "hangup" && event.value("by", "") == "dtr") dropped = true;
    }
    return dropped;
  }));
  bool carrier_lost = false;
  for (const json& event : modem_->EventsSoFar()) {
    // `value("dcd", true)` treats a missing field as carrier up, so only an explicit false counts
    // as lost.
    if (event.value("event", "") == "lines" && event.value("dcd", true) == false)
      carrier_lost = true;
  }
  EXPECT_TRUE(carrier_lost) << "DCD dropped at the modem";
}

}  // namespace
}  // namespace dialvane::ui
