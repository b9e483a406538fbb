// The agent's handling of the monitor's blocks over hostile messages: the hook, the one
// place where the blocks' sizes are checked, then the processing of the device reports
// and the history import's reading of the notice, over a store and a sender that record
// instead of a database and a network (agent_doubles.h). The history files themselves
// are fuzz_grp_history's.
//
// The input is a run of messages, each a selector byte and its bytes:
//   bits 0-3  the name: 0 to 12 the names the hook takes, in its order; 13 the message
//             that hides the window; 14 a data block under a tag of no name (4 bytes);
//             15 another window message (4 bytes of code)
//   bits 4-5  the block's size: 0 as the next two bytes say (little-endian); 1 the size
//             the name must have (for a list, its count of 0 to 3 records is the next
//             byte, and the records follow); 2 all that is left of the input; 3 the size
//             the name must have, then one byte more (next byte odd) or less
// The block's bytes come from the input, zero beyond its end.
//
// Properties: every message goes where an independent reading of the name table and
// the size rules says, with exactly the bytes it must; every row stored and every
// message queued is whole (the message decodes to the kind of its class); a list
// queues nothing but the resend of its class, a report at most one message per server;
// a history notice whose file is not there queues nothing.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/agent_doubles.h"
#include "fuzz/temporary_folder.h"
#include "monitorlink/link.h"
#include "monitorlink/names.h"
#include "monitorlink/transport.h"
#include "tarnwick/controller/monitor_hook.h"
#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/dial_errors.h"
#include "tarnwick/records/skz_station_record.h"
#include "tarnwick/relay/history_import.h"
#include "tarnwick/relay/report_processor.h"

namespace {

namespace fs = std::filesystem;
using monitorlink::AgentName;
using tarnwick::DeviceClass;

using fuzzing::Fail;

const std::vector<std::string> kServers = {"10.0.0.1", "192.168.5.20"};

// The names the hook takes, in the order it compares their tags.
struct Row {
  AgentName name;
  enum { kAlways, kList, kExact } check;
  size_t size;
  DeviceClass device_class;
};
constexpr Row kRows[] = {
    {monitorlink::kAgentExitReady, Row::kAlways, 0, DeviceClass::kSkz},
    {monitorlink::kAllStationInfo, Row::kList, 670, DeviceClass::kSkz},
    {monitorlink::kGrpAllControllersInfo, Row::kList, 1507, DeviceClass::kGrp},
    {monitorlink::kBipAllControllersInfo, Row::kList, 503, DeviceClass::kBip},
    {monitorlink::kTizAllControllersInfo, Row::kList, 450, DeviceClass::kTiz},
    {monitorlink::kStationInfo, Row::kExact, 686, DeviceClass::kSkz},
    {monitorlink::kGrpControllerInfo, Row::kExact, 2064, DeviceClass::kGrp},
    {monitorlink::kTcpGrpControllerInfo, Row::kExact, 2064, DeviceClass::kGrp},
    {monitorlink::kBipControllerInfo, Row::kExact, 2064, DeviceClass::kBip},
    {monitorlink::kTizControllerInfo, Row::kExact, 2064, DeviceClass::kTiz},
    {monitorlink::kGrpHistoryReceived, Row::kExact, 36, DeviceClass::kGrp},
    {monitorlink::kAgentExitRequest, Row::kAlways, 0, DeviceClass::kSkz},
    {monitorlink::kAgentShowRequest, Row::kAlways, 0, DeviceClass::kSkz},
};
constexpr size_t kRowCount = std::size(kRows);

// The monitor numbers the names 0xC000 upwards.
uint32_t NumberOf(size_t name) {
  return 0xC000 + static_cast<uint32_t>(name);
}

// The agent's numbers, registered once with a monitor of this process, as the agent
// registers them at start.
const monitorlink::MessageNumbers& Numbers() {
  static const monitorlink::MessageNumbers* numbers = [] {
    auto* registered = new monitorlink::MessageNumbers(monitorlink::kAgentNames);
    monitorlink::Endpoint monitor([](const monitorlink::Message& m) -> std::optional<uint32_t> {
      const std::string name(m.data.begin(), m.data.end());
      for (size_t i = 0; i < monitorlink::kAgentNames.size(); ++i) {
        if (monitorlink::kAgentNames[i].name == name) return NumberOf(i);
      }
      return std::nullopt;
    });
    monitorlink::MonitorLink link(monitor.handle(), std::chrono::seconds(5));
    std::thread serve([&] { monitor.Serve(std::chrono::milliseconds(500)); });
    const bool ok = registered->RegisterAll(
        link, [](monitorlink::Receiver) { return monitorlink::WindowHandle{1}; });
    serve.join();
    if (!ok) Fail("the names could not be registered");
    return registered;
  }();
  return *numbers;
}

// The history folder: made once, and never holds a file.
const fs::path& HistoryFolder() {
  static const fuzzing::TemporaryFolder home("fuzz_monitor_hook");
  static const fs::path folder = [] {
    fs::create_directories(home.path() / tarnwick::kHistoryFolderName);
    return home.path() / tarnwick::kHistoryFolderName;
  }();
  return folder;
}

int KindOf(DeviceClass device_class) {
  switch (device_class) {
    case DeviceClass::kSkz:
      return 5;
    case DeviceClass::kGrp:
      return 6;
    case DeviceClass::kBip:
      return 7;
    default:
      return 8;
  }
}

// What reached the agent, in the hook's words.
struct Handed {
  std::string what;  // "hide", "show", "exit request", "exit ready", "list", "bad list",
                     // "report", "history"
  DeviceClass device_class = DeviceClass::kSkz;
  size_t size = 0;
  uint32_t count = 0;
};

class Agent : public tarnwick::MonitorEvents {
 public:
  Agent()
      : store(kServers),
        sender(kServers),
        processor_(kServers, store, sender, log_, skz_errors_, grp_errors_),
        import_(kServers, history, sender, log_, HistoryFolder()) {
    processor_.set_history_import(
        [this](std::span<const uint8_t> block) { import_.Import(block); });
  }

  void HideWindow() override { handed.push_back({"hide"}); }
  void ShowRequest() override { handed.push_back({"show"}); }
  void ExitRequest() override { handed.push_back({"exit request"}); }
  void ExitReady() override { handed.push_back({"exit ready"}); }
  void DeviceList(DeviceClass c, std::span<const uint8_t> records) override {
    handed.push_back({"list", c, records.size()});
    processor_.DeviceList(c, records);
  }
  void BadDeviceList(DeviceClass c, uint32_t count, size_t size) override {
    handed.push_back({"bad list", c, size, count});
  }
  void StationInfo(tarnwick::StationInfoSpan block) override {
    handed.push_back({"report", DeviceClass::kSkz, block.size()});
    processor_.StationInfo(block);
  }
  void ControllerInfo(DeviceClass c, tarnwick::ControllerInfoSpan block) override {
    handed.push_back({"report", c, block.size()});
    processor_.ControllerInfo(c, block);
  }
  void GrpHistoryReceived(std::span<const uint8_t> block) override {
    handed.push_back({"history", DeviceClass::kGrp, block.size()});
    processor_.GrpHistoryReceived(block);
  }

  fuzzing::RecordingStore store;
  fuzzing::RecordingHistoryStore history;
  fuzzing::RecordingSender sender;
  std::vector<Handed> handed;

 private:
  fuzzing::NullLog log_;
  tarnwick::DialErrorList skz_errors_;
  tarnwick::DialErrorList grp_errors_;
  tarnwick::ReportProcessor processor_;
  tarnwick::HistoryImport import_;
};

class Input {
 public:
  explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool empty() const { return bytes_.empty(); }
  uint8_t Byte() {
    if (bytes_.empty()) return 0;
    const uint8_t b = bytes_[0];
    bytes_ = bytes_.subspan(1);
    return b;
  }
  uint32_t Number(size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
      value |= static_cast<uint32_t>(Byte()) << (8 * i);
    return value;
  }
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> out(n, 0);
    const size_t taken = std::min(n, bytes_.size());
    std::copy_n(bytes_.begin(), taken, out.begin());
    bytes_ = bytes_.subspan(taken);
    return out;
  }
  std::vector<uint8_t> Rest() { return Bytes(bytes_.size()); }

 private:
  std::span<const uint8_t> bytes_;
};

uint32_t Le32(const std::vector<uint8_t>& block) {
  return static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
         static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
}

// What the hook must do with a block under the tag of `row`, read from the rules apart
// from the hook's code: what it hands on, and whether it takes the block.
struct Expectation {
  std::optional<Handed> handed;
  bool accepted = false;
};

Expectation Expected(const Row& row, const std::vector<uint8_t>& block) {
  switch (row.check) {
    case Row::kAlways:
      switch (row.name) {
        case monitorlink::kAgentExitReady:
          return {Handed{"exit ready"}, true};
        case monitorlink::kAgentExitRequest:
          return {Handed{"exit request"}, true};
        default:
          return {Handed{"show"}, true};
      }
    case Row::kExact:
      if (block.size() != row.size) return {};
      if (row.name == monitorlink::kGrpHistoryReceived)
        return {Handed{"history", row.device_class, 36}, true};
      return {Handed{"report", row.device_class, row.size}, true};
    case Row::kList: {
      if (block.size() < 4) return {};
      const uint32_t count = Le32(block);
      if (count == 0) return {std::nullopt, true};
      if (count != (block.size() - 4) / row.size)
        return {Handed{"bad list", row.device_class, block.size(), count}, false};
      return {Handed{"list", row.device_class, count * row.size}, true};
    }
  }
  return {};
}

// The row whose tag is `tag`, the first in the hook's order.
const Row* RowOfTag(uint32_t tag) {
  for (const Row& row : kRows) {
    if (NumberOf(row.name) == tag) return &row;
  }
  return nullptr;
}

bool Same(const std::optional<Handed>& a, const std::vector<Handed>& handed, size_t from) {
  if (!a) return handed.size() == from;
  if (handed.size() != from + 1) return false;
  const Handed& b = handed[from];
  return a->what == b.what && a->device_class == b.device_class && a->size == b.size &&
         a->count == b.count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const monitorlink::MessageNumbers& numbers = Numbers();
  Agent agent;
  tarnwick::MonitorHook hook(numbers, agent);
  Input input({data, size});
  while (!input.empty()) {
    const uint8_t selector = input.Byte();
    const size_t which = selector & 0x0F;
    const int size_mode = (selector >> 4) & 3;

    monitorlink::Message message{monitorlink::kWmCopyData, 0, 0, {}};
    const Row* row = nullptr;
    if (which < kRowCount) {
      row = &kRows[which];
      message.tag = NumberOf(row->name);
    } else if (which == 13) {
      message.code = tarnwick::kHideMessage;
    } else if (which == 14) {
      message.tag = input.Number(4);
    } else {
      message.code = input.Number(4);
    }

    std::vector<uint8_t> block;
    const size_t exact = row != nullptr && row->check == Row::kExact ? row->size : 0;
    switch (size_mode) {
      case 0:
        block = input.Bytes(input.Number(2));
        break;
      case 1:
      case 3:
        if (row != nullptr && row->check == Row::kList) {
          const uint32_t count = input.Byte() % 4;
          block = {static_cast<uint8_t>(count), 0, 0, 0};
          const std::vector<uint8_t> records = input.Bytes(count * row->size);
          block.insert(block.end(), records.begin(), records.end());
        } else {
          block = input.Bytes(exact);
        }
        if (size_mode == 3) {
          const bool longer = (input.Byte() & 1) != 0;
          if (longer || !block.empty()) block.resize(longer ? block.size() + 1 : block.size() - 1);
        }
        break;
      default:
        block = input.Rest();
        break;
    }
    message.data = block;

    const size_t handed_before = agent.handed.size();
    const size_t queued_before = agent.sender.kinds.size();
    const int resends_before = agent.store.resends;
    tarnwick::MonitorHook::Outcome outcome;
    try {
      outcome = hook.Handle(message);
    } catch (const std::exception& e) {
      // A database error ends an import where it happened; nothing else may throw.
      Fail(std::string("a block threw: ") + e.what());
    }

    Expectation expectation;
    if (message.code == tarnwick::kHideMessage) {
      expectation = {Handed{"hide"}, true};
    } else if (message.code == monitorlink::kWmCopyData) {
      if (const Row* tagged = RowOfTag(message.tag)) expectation = Expected(*tagged, block);
    }
    const std::optional<Handed>& expected = expectation.handed;
    if (!Same(expected, agent.handed, handed_before)) Fail("a block went elsewhere than it must");
    if (outcome.accepted != expectation.accepted)
      Fail("a block taken or refused against the rules");

    const std::vector<int> queued(
        agent.sender.kinds.begin() + static_cast<std::ptrdiff_t>(queued_before),
        agent.sender.kinds.end());
    if (expected && expected->what == "list") {
      if (!queued.empty() || agent.store.resends != resends_before + 1)
        Fail("a list queued messages of its own, or no resend");
    } else if (expected && expected->what == "report") {
      for (const int kind : queued) {
        if (kind != KindOf(expected->device_class)) Fail("a report queued as another kind");
      }
      if (queued.size() > kServers.size()) Fail("a report queued more than once per server");
    } else if (!queued.empty()) {
      Fail("a message queued for a block that is no report, or a history without its file");
    }
  }
  return 0;
}
