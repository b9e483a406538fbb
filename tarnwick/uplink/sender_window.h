#pragma once
// What the sender thread asks of the main window. The sender never touches the window
// or the database itself: it posts these, and the main thread handles them one after
// another in posting order, after the handler it is running.

#include <cstdint>
#include <string>

namespace tarnwick {

// The row an acknowledged device message carried: posted to be marked as sent.
struct MsgZapBDRec {
  uint8_t class_code = 4;  // 0 SKZ, 1 BIP, 2 GRP, 3 TIZ, 4 other
  int32_t unique_id = -1;  // UNIQUEID
  std::string name;        // the device's name, Windows-1251
};

// The GRPHIST row an acknowledged daily history message carried.
struct HistMarkRec {
  std::string org;  // the agent that stored the row (up to 80 characters)
  int32_t controller_id = 0;
  int32_t part = 0;       // the channel
  int32_t unique_id = 0;  // the history row number
};

class SenderWindow {
 public:
  virtual ~SenderWindow() = default;

  // A line for the logs; "+" only beats the heartbeat.
  virtual void PostSenderLog(std::string text) = 0;
  // A server announced itself: it wants everything again.
  virtual void PostServerStarted(std::string address) = 0;
  // A server's request for the monitor, still encoded (without the "VOSKAR=" prefix).
  virtual void PostServerRequest(std::string text) = 0;
  virtual void PostMarkSent(MsgZapBDRec record) = 0;
  virtual void PostMarkHistSent(HistMarkRec record) = 0;
};

}  // namespace tarnwick
