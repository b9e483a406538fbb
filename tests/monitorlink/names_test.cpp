#include "monitorlink/names.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link_dir.h"

namespace monitorlink {
namespace {

using namespace std::chrono_literals;

// A monitor that numbers names from 0xC000 in request order, records the receiving
// window of each request, and can be told to leave one name unanswered.
class RecordingMonitor {
 public:
  explicit RecordingMonitor(std::string unanswered = "")
      : unanswered_(std::move(unanswered)),
        endpoint_([this](const Message& m) -> std::optional<uint32_t> {
          std::string name(m.data.begin(), m.data.end());
          std::lock_guard lock(mutex_);
          requests_.push_back({name, m.wparam});
          if (name == unanswered_) return std::nullopt;
          return 0xC000u + static_cast<uint32_t>(requests_.size() - 1);
        }),
        thread_([this] { endpoint_.ServeUntilStopped(); }) {}
  ~RecordingMonitor() {
    endpoint_.Stop();
    thread_.join();
  }
  WindowHandle handle() const { return endpoint_.handle(); }
  std::vector<std::pair<std::string, WindowHandle>> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::string unanswered_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, WindowHandle>> requests_;
  Endpoint endpoint_;
  std::thread thread_;
};

constexpr WindowHandle kCommandWindow = 0x111111;
constexpr WindowHandle kMainWindow = 0x222222;

WindowHandle WindowOf(Receiver r) {
  return r == Receiver::kCommand ? kCommandWindow : kMainWindow;
}

TEST(Names, TheDriverRegistersItsFifteenNamesInOrderWithTheirWindows) {
  ScopedLinkFolder folder;
  RecordingMonitor monitor;
  MonitorLink link(monitor.handle(), 1s);
  MessageNumbers numbers(kDriverNames);
  ASSERT_TRUE(numbers.RegisterAll(link, WindowOf));

  const std::vector<std::pair<std::string, WindowHandle>> expected = {
      {"TimeTick", 0},
      {"Connection", 0},
      {"Exchange", 0},
      {"CallResults", 0},
      {"SMSData", 0},
      {"ModemStatusOK", 0},
      {"ModemStatusError", 0},
      {"SMSGettingWarning", 0},
      {"SMSGettingError", 0},
      {"CommandToDialvane", kCommandWindow},
      {"CommandToDialvaneEx", kCommandWindow},
      {"ShowRequest", kMainWindow},
      {"ExitRequest", kMainWindow},
      {"ExitReady", kMainWindow},
      {"SendResults", 0},
  };
  EXPECT_EQ(monitor.requests(), expected);
  EXPECT_EQ(numbers.number(kTimeTick), 0xC000u);
  EXPECT_EQ(numbers.number(kSendResults), 0xC00Eu);
  EXPECT_EQ(numbers.FindIncoming(0xC00D, Receiver::kMain), kDriverExitReady);
}

TEST(Names, TheAgentRegistersFortyTwoNamesAndItsIncomingOnesWithTheMainForm) {
  ScopedLinkFolder folder;
  RecordingMonitor monitor;
  MonitorLink link(monitor.handle(), 1s);
  MessageNumbers numbers(kAgentNames);
  ASSERT_TRUE(numbers.RegisterAll(link, WindowOf));
  const auto requests = monitor.requests();
  ASSERT_EQ(requests.size(), 42u);
  EXPECT_EQ(requests.front().first, "AddStation");
  EXPECT_EQ(requests[19].first, "GetAllStationInfoTarnwick");
  EXPECT_EQ(requests[31].first, "StationInfo");
  EXPECT_EQ(requests[40].first, "TCPGRPControllerInfo");
  EXPECT_EQ(requests.back(), std::make_pair(std::string("OPCTarnwickStarted"), WindowHandle{0}));
  int incoming = 0;
  for (const auto& [name, window] : requests) {
    EXPECT_TRUE(window == 0 || window == kMainWindow) << name;
    incoming += window == kMainWindow;
  }
  // The four "...ForAgent" lists and the 14 names from ShowRequest to TCPGRPControllerInfo.
  EXPECT_EQ(incoming, 4 + 14);
}

TEST(Names, RegistrationStopsAtTheFirstFailure) {
  ScopedLinkFolder folder;
  RecordingMonitor monitor("Exchange");
  MonitorLink link(monitor.handle(), 200ms);
  MessageNumbers numbers(kDriverNames);
  EXPECT_FALSE(numbers.RegisterAll(link, WindowOf));
  EXPECT_EQ(monitor.requests().size(), 3u);
  EXPECT_TRUE(numbers.registered(kConnection));
  EXPECT_FALSE(numbers.registered(kExchange));
  EXPECT_FALSE(numbers.registered(kSendResults));
}

TEST(Names, TheFirstMatchingIncomingNameWinsAndZeroIsATag) {
  ScopedLinkFolder folder;
  // A monitor that answers every registration with 0.
  Endpoint zero_monitor([](const Message&) { return 0u; });
  std::thread serve([&] { zero_monitor.ServeUntilStopped(); });
  MonitorLink link(zero_monitor.handle(), 1s);
  MessageNumbers numbers(kAgentNames);
  EXPECT_TRUE(numbers.RegisterAll(link, WindowOf));
  zero_monitor.Stop();
  serve.join();
  EXPECT_EQ(numbers.number(kAddStation), 0u);
  EXPECT_EQ(numbers.FindIncoming(0, Receiver::kMain), kAllStationInfoForAgent);
  EXPECT_EQ(numbers.FindIncoming(1, Receiver::kMain), std::nullopt);
}

}  // namespace
}  // namespace monitorlink
