// The agent's hook over the monitor's messages: which names it takes, with which
// sizes, in which order, and what it hands on.
#include "tarnwick/controller/monitor_hook.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/skz_station_record.h"

namespace tarnwick {
namespace {

using monitorlink::AgentName;

// Records every call, as "what class size/count".
class Recorder : public MonitorEvents {
 public:
  void HideWindow() override { calls.push_back("hide"); }
  void ShowRequest() override { calls.push_back("show"); }
  void ExitRequest() override { calls.push_back("exit request"); }
  void ExitReady() override { calls.push_back("exit ready"); }
  // The bytes of the records handed on, and how many records of the class they hold.
  void DeviceList(DeviceClass c, std::span<const uint8_t> records) override {
    // Station lists use the SKZ record size and controller lists their layout's size, so the count
    // after the slash is how many whole records the handed-on bytes hold.
    const size_t record_size =
        c == DeviceClass::kSkz ? SkzStationRecord::kSize : ControllerLayoutOf(c).size;
    calls.push_back("list " + std::to_string(static_cast<int>(c)) + " " +
                    std::to_string(records.size()) + "/" +
                    std::to_string(records.size() / record_size));
  }
  void BadDeviceList(DeviceClass c, uint32_t count, size_t size) override {
    // Written as size, then count, the reverse of the parameter order.
    calls.push_back("bad list " + std::to_string(static_cast<int>(c)) + " " + std::to_string(size) +
                    "/" + std::to_string(count));
  }
  void StationInfo(StationInfoSpan block) override {
    calls.push_back("report 0 " + std::to_string(block.size()));
  }
  void ControllerInfo(DeviceClass c, ControllerInfoSpan block) override {
    calls.push_back("report " + std::to_string(static_cast<int>(c)) + " " +
                    std::to_string(block.size()));
  }
  void GrpHistoryReceived(std::span<const uint8_t> block) override {
    calls.push_back("history " + std::to_string(block.size()));
  }
  std::vector<std::string> calls;
};

std::vector<uint8_t> List(uint32_t count, size_t size) {
  // Fills the block with 0xAB and writes the count little-endian into its first four bytes, or
  // into as many as fit; List(2, 3) gives 02 00 00.
  std::vector<uint8_t> block(size, 0xAB);
  for (int i = 0; i < 4 && static_cast<size_t>(i) < size; ++i)
    block[i] = (count >> (8 * i)) & 0xFF;
  return block;
}

struct Fixture {
  // A monitor in this process that numbers the names 0xC000 upwards (or as `fixed`
  // says), and an agent window that registers them all, as the agent does at start.
  explicit Fixture(std::map<std::string, uint32_t> fixed = {}) : numbers(monitorlink::kAgentNames) {
    uint32_t next = 0xC000;
    monitor = std::make_unique<monitorlink::Endpoint>(
        [&next, fixed](const monitorlink::Message& m) -> std::optional<uint32_t> {
          const std::string name(m.data.begin(), m.data.end());
          const auto it = fixed.find(name);
          return it != fixed.end() ? it->second : next++;
        });
    link = std::make_unique<monitorlink::MonitorLink>(monitor->handle(), std::chrono::seconds(5));
    // The monitor serves on its own thread for 500 ms, so the registrations made on this thread
    // get answers. Joining before the check keeps the thread from outliving the constructor.
    std::thread serve([&] { monitor->Serve(std::chrono::milliseconds(500)); });
    // Every receiver except kNone gets the same nonzero value.
    const bool ok = numbers.RegisterAll(*link, [](monitorlink::Receiver r) {
      return r == monitorlink::Receiver::kNone ? 0u : 0x12345u;
    });
    serve.join();
    EXPECT_TRUE(ok);
  }
  uint32_t Tag(AgentName name) const { return numbers.number(name); }
  MonitorHook::Outcome Block(AgentName name, const std::vector<uint8_t>& data) {
    // The block is delivered as a copy-data message tagged with the number registered for the
    // name.
    return hook.Handle({monitorlink::kWmCopyData, 0, Tag(name), data});
  }

  monitorlink::MessageNumbers numbers;
  std::unique_ptr<monitorlink::Endpoint> monitor;
  std::unique_ptr<monitorlink::MonitorLink> link;
  Recorder events;
  // Declared after numbers and events, so both exist before the hook is built with them.
  MonitorHook hook{numbers, events};
};

TEST(MonitorHook, TakesEachNameOnlyAtItsSize) {
  Fixture f;
  struct Row {
    AgentName name;
    std::vector<uint8_t> block;
    const char* call;  // nullptr: ignored
  };
  // Each name is taken at one block size only, every controller-info name at the same size, and
  // the TCP name reports as class 2 like its plain one. A list is a 4-byte count followed by
  // records. With 670-byte station records, 1344 bytes hold 2 records, and 2013 bytes still hold 2
  // with 669 left over. By contrast, 1343 and 2014 bytes hold 1 and 3, which disagree with the
  // count of 2 and so are bad lists.
  const Row rows[] = {
      {monitorlink::kStationInfo, std::vector<uint8_t>(685), nullptr},
      {monitorlink::kStationInfo, std::vector<uint8_t>(686), "report 0 686"},
      {monitorlink::kStationInfo, std::vector<uint8_t>(687), nullptr},
      {monitorlink::kStationInfo, std::vector<uint8_t>(0), nullptr},
      {monitorlink::kStationInfo, std::vector<uint8_t>(670), nullptr},
      {monitorlink::kGrpControllerInfo, std::vector<uint8_t>(2063), nullptr},
      {monitorlink::kGrpControllerInfo, std::vector<uint8_t>(2065), nullptr},
      {monitorlink::kGrpControllerInfo, std::vector<uint8_t>(1507), nullptr},
      {monitorlink::kBipControllerInfo, std::vector<uint8_t>(686), nullptr},
      {monitorlink::kTizControllerInfo, std::vector<uint8_t>(0), nullptr},
      {monitorlink::kGrpControllerInfo, std::vector<uint8_t>(2064), "report 2 2064"},
      {monitorlink::kTcpGrpControllerInfo, std::vector<uint8_t>(2064), "report 2 2064"},
      {monitorlink::kBipControllerInfo, std::vector<uint8_t>(2064), "report 1 2064"},
      {monitorlink::kTizControllerInfo, std::vector<uint8_t>(2063), nullptr},
      {monitorlink::kTizControllerInfo, std::vector<uint8_t>(2064), "report 3 2064"},
      {monitorlink::kGrpHistoryReceived, std::vector<uint8_t>(36), "history 36"},
      {monitorlink::kGrpHistoryReceived, std::vector<uint8_t>(35), nullptr},
      {monitorlink::kAllStationInfo, List(0, 4), nullptr},  // count 0: accepted, nothing
      {monitorlink::kAllStationInfo, List(2, 3), nullptr},  // no whole count
      // The count and the bytes after the last whole record are not handed on.
      {monitorlink::kAllStationInfo, List(2, 1344), "list 0 1340/2"},
      {monitorlink::kAllStationInfo, List(2, 2013), "list 0 1340/2"},
      {monitorlink::kAllStationInfo, List(2, 1343), "bad list 0 1343/2"},
      {monitorlink::kAllStationInfo, List(2, 2014), "bad list 0 2014/2"},
      {monitorlink::kAllStationInfo, List(3, 4 + 2 * 670), "bad list 0 1344/3"},  // one short
      {monitorlink::kAllStationInfo, List(1, 4 + 2 * 670), "bad list 0 1344/1"},  // one over
      {monitorlink::kAllStationInfo, List(1, 3), nullptr},  // no room for the count
      {monitorlink::kAllStationInfo, {}, nullptr},
      {monitorlink::kAllStationInfo, List(0xFFFFFFFF, 4 + 670), "bad list 0 674/4294967295"},
      {monitorlink::kGrpAllControllersInfo, List(1, 4 + 1507), "list 2 1507/1"},
      {monitorlink::kBipAllControllersInfo, List(3, 4 + 3 * 503), "list 1 1509/3"},
      {monitorlink::kTizAllControllersInfo, List(1, 4 + 449), "bad list 3 453/1"},
      {monitorlink::kAgentShowRequest, {}, "show"},
      {monitorlink::kAgentExitRequest, {1, 2}, "exit request"},
      {monitorlink::kAgentExitReady, {}, "exit ready"},
      // Registered, but never handled.
      {monitorlink::kAllStationInfoForAgent, std::vector<uint8_t>(686), nullptr},
      {monitorlink::kGrpHistoryReceivingError, {}, nullptr},
  };
  for (const Row& row : rows) {
    // Labels any failure with the name and block size of its row.
    SCOPED_TRACE(std::string(f.numbers.name(row.name)) + " " + std::to_string(row.block.size()));
    // Cleared for each row, so a row's expectation sees only its own calls.
    f.events.calls.clear();
    f.Block(row.name, row.block);
    if (row.call == nullptr) {
      EXPECT_TRUE(f.events.calls.empty());
    } else {
      EXPECT_EQ(f.events.calls, std::vector<std::string>{row.call});
    }
  }
}

TEST(MonitorHook, Message1025HidesAndUnknownTagsAreIgnored) {
  Fixture f;
  // The hide message is acted on whatever its tag.
  f.hook.Handle({kHideMessage, 0, 0, {}});
  // 0x7777 is not a registered number, and 1026 is not the copy-data message, so neither block
  // reaches the events.
  f.hook.Handle({monitorlink::kWmCopyData, 0, 0x7777, std::vector<uint8_t>(686)});
  f.hook.Handle({1026, 0, f.Tag(monitorlink::kStationInfo), std::vector<uint8_t>(686)});
  EXPECT_EQ(f.events.calls, std::vector<std::string>{"hide"});
}

TEST(MonitorHook, WhenTwoNamesShareANumberTheEarlierRowWins) {
  // ExitRequest comes after StationInfo in the hook's order: a 686-byte block under
  // the shared number is a station report; any other size is dropped, not an exit.
  Fixture f({{"StationInfo", 0xD000}, {"ExitRequest", 0xD000}});
  f.Block(monitorlink::kStationInfo, std::vector<uint8_t>(686));
  f.Block(monitorlink::kAgentExitRequest, {});
  EXPECT_EQ(f.events.calls, std::vector<std::string>{"report 0 686"});
}

TEST(MonitorHook, OnceClosingItOnlyPassesMessagesOn) {
  Fixture f;
  // After SetClosing, no message reaches the events, not even hide or show.
  f.hook.SetClosing();
  f.hook.Handle({kHideMessage, 0, 0, {}});
  f.Block(monitorlink::kAgentShowRequest, {});
  f.Block(monitorlink::kStationInfo, std::vector<uint8_t>(686));
  EXPECT_TRUE(f.events.calls.empty());
}

}  // namespace
}  // namespace tarnwick
