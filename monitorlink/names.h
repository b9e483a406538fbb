#pragma once
// The message names each program registers with the monitor, in request order, and
// the per-program table of numbers the monitor gave them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "monitorlink/link.h"

namespace monitorlink {

// Which of the satellite's windows receives blocks under a name.
enum class Receiver : uint8_t {
  kNone,     // an outgoing name: registered with window 0
  kCommand,  // the driver's command window
  kMain,     // the main window (the driver's main window, the agent's main form)
};

struct NameEntry {
  std::string_view name;
  Receiver receiver;
};

// The driver's names. The enumerators index kDriverNames.
enum DriverName : size_t {
  kTimeTick,
  kConnection,
  kExchange,
  kCallResults,
  kSmsData,
  kModemStatusOk,
  kModemStatusError,
  kSmsGettingWarning,
  kSmsGettingError,
  kCommandToDialvane,
  kCommandToDialvaneEx,
  kDriverShowRequest,
  kDriverExitRequest,
  kDriverExitReady,
  kSendResults,
  kDriverNameCount
};
extern const std::array<NameEntry, kDriverNameCount> kDriverNames;

// The agent's names. The enumerators index kAgentNames.
enum AgentName : size_t {
  kAddStation,
  kSetStationSettings,
  kEnqueueCall,
  kDeleteStation,
  kResetAllStationAlarms,
  kAcceptStationManualSettings,
  kSetStationMaintenance,
  kGrpAddController,
  kGrpSetControllerSettings,
  kGrpEnqueueCall,
  kGrpDeleteController,
  kBipAddController,
  kBipSetControllerSettings,
  kBipEnqueueCall,
  kBipDeleteController,
  kTizAddController,
  kTizSetControllerSettings,
  kTizEnqueueCall,
  kTizDeleteController,
  kGetAllStationInfoTarnwick,
  kAllStationInfoForAgent,
  kBipAllControllersInfoForAgentGet,
  kBipAllControllersInfoForAgent,
  kGrpAllControllersInfoForAgentGet,
  kGrpAllControllersInfoForAgent,
  kTizAllControllersInfoForAgentGet,
  kTizAllControllersInfoForAgent,
  kAgentShowRequest,
  kAgentExitRequest,
  kAgentExitReady,
  kAllStationInfo,
  kStationInfo,
  kGrpAllControllersInfo,
  kGrpControllerInfo,
  kBipAllControllersInfo,
  kBipControllerInfo,
  kTizAllControllersInfo,
  kTizControllerInfo,
  kGrpHistoryReceived,
  kGrpHistoryReceivingError,
  kTcpGrpControllerInfo,
  kOpcTarnwickStarted,
  kAgentNameCount
};
extern const std::array<NameEntry, kAgentNameCount> kAgentNames;

// The numbers one program obtained, one per entry of its table.
class MessageNumbers {
 public:
  explicit MessageNumbers(std::span<const NameEntry> table);

  // Registers the names in table order, each with the window that `window_of` gives
  // for its receiver (0 for outgoing names), stopping at the first failure. Returns
  // true when every name got its number. Numbers obtained before a failure stay.
  bool RegisterAll(const MonitorLink& link, const std::function<WindowHandle(Receiver)>& window_of);

  size_t size() const { return table_.size(); }
  std::string_view name(size_t index) const { return table_[index].name; }
  bool registered(size_t index) const { return numbers_[index].has_value(); }
  // The number of an entry; 0 for an entry that never got one.
  uint32_t number(size_t index) const { return numbers_[index].value_or(0); }

  // The first entry, in table order, received by `receiver` whose number is `tag`.
  // Blocks whose tag matches none are ignored by their receivers.
  std::optional<size_t> FindIncoming(uint32_t tag, Receiver receiver) const;

 private:
  std::span<const NameEntry> table_;
  std::vector<std::optional<uint32_t>> numbers_;
};

}  // namespace monitorlink
