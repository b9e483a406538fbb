#pragma once
// What the sender thread asks of the main window. The sender never touches the window
// or the database itself: it posts these, and the main thread handles them one after
// another in posting order, after the handler it is running.

#include <string>

#include "tarnwick/uplink/row_mark.h"

namespace tarnwick {

class SenderWindow {
 public:
  virtual ~SenderWindow() = default;

  // A line for the logs; "+" only beats the heartbeat.
  virtual void PostSenderLog(std::string text) = 0;
  // A server announced itself: it wants everything again.
  virtual void PostServerStarted(std::string address) = 0;
  // A server's request for the monitor, still encoded (without the "VOSKAR=" prefix).
  virtual void PostServerRequest(std::string text) = 0;
  virtual void PostMarkSent(DeviceRowMark mark) = 0;
  virtual void PostMarkHistSent(HistoryRowMark mark) = 0;
};

}  // namespace tarnwick
