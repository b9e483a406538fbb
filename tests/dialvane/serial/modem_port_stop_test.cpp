// A stop request on ModemPort: every wait and sleep a job can be in throws JobStopped,
// whether the request came before it or while it waited, and a port whose job was
// stopped (EndStoppedJob) is idle and starts cleanly again. Over a device that reports
// its lines among the data; the time scale makes the port's 1001 ms settling 100 ms.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "dialvane/driver/memory_screen.h"
#include "dialvane/serial/job_stop.h"
#include "dialvane/serial/modem_port.h"
#include "dialvane/sync/event.h"
#include "tests/dialvane/serial/reported_lines_device.h"
#include "tests/dialvane/sync/signal_probe.h"

namespace dialvane {
namespace {

using testing::IsSignalled;
using testing::ReportedLines;

// Long enough that a wait which missed the stop fails the test by returning on its own
// instead of throwing, long after the stop.
constexpr std::uint32_t kLongMs = 600000;

class ModemPortStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModemPortServices services;
    services.screen = &screen_;
    services.address_of = [](unsigned) { return std::string("reported-lines"); };
    services.open_device = [this](const std::string&) {
      DeviceOpenResult opened;
      opened.device = lines_.MakeDevice();
      return opened;
    };
    services.stop_jobs = stop_.Handle();
    port_ = std::make_unique<ModemPort>(std::move(services));
    ASSERT_EQ(port_->OpenPort(0).failure, OpenFailure::kNone);
    port_->StartWorking();
  }

  // The next character the way the jobs take one, within a few seconds.
  std::string TakeOne() {
    port_->port_timer.Start(5000);
    if (port_->WaitFor(port_->CharacterReady(), port_->port_timer.Handle()) !=
        port_->CharacterReady()) {
      return {};
    }
    port_->ReadPort();
    return std::string(1, static_cast<char>(port_->new_character.current));
  }

  MemoryScreen screen_;
  ReportedLines lines_;
  CEvent stop_;
  std::unique_ptr<ModemPort> port_;
};

TEST_F(ModemPortStopTest, EveryWaitAndSleepOfAJobEndsItOnceAStopIsRequested) {
  CEvent idle;  // never signalled
  struct Row {
    const char* what;
    std::function<void(ModemPort&)> wait;
  };
  const Row rows[] = {
      {"Pause", [](ModemPort& p) { p.Pause(kLongMs); }},
      {"Sleep", [](ModemPort& p) { p.Sleep(kLongMs); }},
      {"WaitFor over the reader and a deadline",
       [](ModemPort& p) {
         p.port_timer.Start(kLongMs);
         p.WaitFor(p.CharacterReady(), p.port_timer.Handle());
       }},
      {"WaitFor over four objects",
       [&idle](ModemPort& p) {
         p.port_timer.Start(kLongMs);
         p.WaitFor(p.CharacterReady(), p.port_timer.Handle(), idle.Handle(), idle.Handle());
       }},
      {"WaitForJob over a job's own request",
       [&idle](ModemPort& p) { p.WaitForJob({idle.Handle()}); }},
      {"the settling of ConfigurePort", [](ModemPort& p) { p.ConfigurePort(9600, 8, 0, 0, 2); }},
      {"the hang-up's DTR pause", [](ModemPort& p) { p.AbortCall(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    stop_.Set();
    EXPECT_THROW(row.wait(*port_), JobStopped) << "a request made before the wait";
    stop_.Reset();

    std::thread stopper([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop_.Set();
    });
    EXPECT_THROW(row.wait(*port_), JobStopped) << "a request made while it waits";
    stopper.join();
    stop_.Reset();
    port_->EndStoppedJob();
    port_->StartWorking();
  }
}

TEST_F(ModemPortStopTest, WithoutAStopRequestTheWaitsRunTheirTime) {
  port_->Pause(50);
  port_->Sleep(50);
  port_->port_timer.Start(50);
  EXPECT_EQ(port_->WaitFor(port_->CharacterReady(), port_->port_timer.Handle()),
            port_->port_timer.Handle());
}

// The characters already in the reader's hands are taken first; the next real wait
// ends the job, with a read pending at the port. EndStoppedJob ends that read and
// forgets the reader's state, so the next start of the port reads what comes from
// then on.
TEST_F(ModemPortStopTest, AStoppedJobLeavesThePortIdleAndItStartsCleanlyAgain) {
  lines_.Send("ab");
  lines_.Wake();
  ASSERT_EQ(TakeOne(), "a");
  stop_.Set();
  EXPECT_EQ(TakeOne(), "b");
  EXPECT_THROW(TakeOne(), JobStopped);
  port_->EndStoppedJob();

  EXPECT_FALSE(port_->new_character.HoldsCharacters());
  EXPECT_FALSE(IsSignalled(port_->CharacterReady()));
  EXPECT_FALSE(IsSignalled(port_->comm_event.Handle()));

  stop_.Reset();
  port_->StartWorking();
  lines_.Send("OK");
  lines_.Wake();
  const std::string first = TakeOne();
  EXPECT_EQ(first + TakeOne(), "OK");
}

}  // namespace
}  // namespace dialvane
