#include "monitorlink/names.h"

namespace monitorlink {

const std::array<NameEntry, kDriverNameCount> kDriverNames = {{
    {"TimeTick", Receiver::kNone},
    {"Connection", Receiver::kNone},
    {"Exchange", Receiver::kNone},
    {"CallResults", Receiver::kNone},
    {"SMSData", Receiver::kNone},
    {"ModemStatusOK", Receiver::kNone},
    {"ModemStatusError", Receiver::kNone},
    {"SMSGettingWarning", Receiver::kNone},
    {"SMSGettingError", Receiver::kNone},
    {"CommandToDialvane", Receiver::kCommand},
    {"CommandToDialvaneEx", Receiver::kCommand},
    {"ShowRequest", Receiver::kMain},
    // ExitRequest and ExitReady are also sent to the monitor under the same numbers.
    {"ExitRequest", Receiver::kMain},
    {"ExitReady", Receiver::kMain},
    {"SendResults", Receiver::kNone},
}};

// The agent registers some names it never uses (the "...ForAgent" pair of each class
// and GRPHistoryReceivingError): the monitor expects the whole set.
const std::array<NameEntry, kAgentNameCount> kAgentNames = {{
    {"AddStation", Receiver::kNone},
    {"SetStationSettings", Receiver::kNone},
    {"EnqueueCall", Receiver::kNone},
    {"DeleteStation", Receiver::kNone},
    {"ResetAllStationAlarms", Receiver::kNone},
    {"AcceptStationManualSettings", Receiver::kNone},
    {"SetStationMaintenance", Receiver::kNone},
    {"GRPAddController", Receiver::kNone},
    {"GRPSetControllerSettings", Receiver::kNone},
    {"GRPEnqueueCall", Receiver::kNone},
    {"GRPDeleteController", Receiver::kNone},
    {"BIPAddController", Receiver::kNone},
    {"BIPSetControllerSettings", Receiver::kNone},
    {"BIPEnqueueCall", Receiver::kNone},
    {"BIPDeleteController", Receiver::kNone},
    {"TIZAddController", Receiver::kNone},
    {"TIZSetControllerSettings", Receiver::kNone},
    {"TIZEnqueueCall", Receiver::kNone},
    {"TIZDeleteController", Receiver::kNone},
    {"GetAllStationInfoTarnwick", Receiver::kNone},
    {"AllStationInfoForAgent", Receiver::kMain},
    {"BIPAllControllersInfoForAgentGet", Receiver::kNone},
    {"BIPAllControllersInfoForAgent", Receiver::kMain},
    {"GRPAllControllersInfoForAgentGet", Receiver::kNone},
    {"GRPAllControllersInfoForAgent", Receiver::kMain},
    {"TIZAllControllersInfoForAgentGet", Receiver::kNone},
    {"TIZAllControllersInfoForAgent", Receiver::kMain},
    {"ShowRequest", Receiver::kMain},
    {"ExitRequest", Receiver::kMain},
    {"ExitReady", Receiver::kMain},
    {"AllStationInfo", Receiver::kMain},
    {"StationInfo", Receiver::kMain},
    {"GRPAllControllersInfo", Receiver::kMain},
    {"GRPControllerInfo", Receiver::kMain},
    {"BIPAllControllersInfo", Receiver::kMain},
    {"BIPControllerInfo", Receiver::kMain},
    {"TIZAllControllersInfo", Receiver::kMain},
    {"TIZControllerInfo", Receiver::kMain},
    {"GRPHistoryReceived", Receiver::kMain},
    {"GRPHistoryReceivingError", Receiver::kMain},
    {"TCPGRPControllerInfo", Receiver::kMain},
    {"OPCTarnwickStarted", Receiver::kNone},
}};

MessageNumbers::MessageNumbers(std::span<const NameEntry> table)
    : table_(table), numbers_(table.size()) {}

bool MessageNumbers::RegisterAll(const MonitorLink& link,
                                 const std::function<WindowHandle(Receiver)>& window_of) {
  for (size_t i = 0; i < table_.size(); ++i) {
    const NameEntry& entry = table_[i];
    const WindowHandle window = entry.receiver == Receiver::kNone ? 0 : window_of(entry.receiver);
    numbers_[i] = link.RegisterName(entry.name, window);
    if (!numbers_[i]) return false;
  }
  return true;
}

std::optional<size_t> MessageNumbers::FindIncoming(uint32_t tag, Receiver receiver) const {
  for (size_t i = 0; i < table_.size(); ++i) {
    if (table_[i].receiver == receiver && numbers_[i] == tag) return i;
  }
  return std::nullopt;
}

}  // namespace monitorlink
