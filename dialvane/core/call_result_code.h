#pragma once
// The result codes a CallResults record carries: how a dial ended when it did not
// connect, how the receive phase of a standing call ended, and how a history download
// ended.

#include <cstdint>

namespace dialvane {

enum CallResultCode : std::uint32_t {
  kCodeModemError = 1,  // modem not ready, or no dial result
  kCodeNoCarrier = 2,
  kCodeNoAnswer = 3,
  kCodeBusy = 4,
  kCodeNoDsr = 5,  // CONNECT came but DSR was not on
  kCodeRemoteHangUp = 6,
  kCodeTimeOut = 7,
  kCodeOverflow = 8,
  kCodeHistoryComplete = 9,  // the only code a history record carries
  kCodeHistoryFailed = 10,   // a history download that ended without the history
};

}  // namespace dialvane
