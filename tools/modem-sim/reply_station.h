#pragma once
// The reply station: answers what the driver sends with scripted bytes, then hangs
// up or keeps the line. Scenario entry ("type": "reply"):
//
//   "answer"        text to send (UTF-8 in the file, sent as Windows-1251), or
//   "answer_hex"    the bytes in hex, or
//   "answer_fill"   a count: that many bytes of a repeating pattern (for overflow tests)
//   "trigger"       "data" (default): answer once the driver's bytes have paused for
//                   "gap_ms" (default 100); "connect": answer right after the connection
//   "answer_delay_ms"  pause before the answer (default 0)
//   "then"          "hang_up" (default) or "keep": release the call after the answer,
//                   "hang_up_delay_ms" later (default 50), or keep the line open
//
// When the call ends it emits {"event":"station","number":...,"received_hex":...}
// with every byte the driver sent during the call.

#include <chrono>
#include <string>

#include "tools/modem-sim/station.h"

namespace modemsim {

class ReplyStation : public Station {
 public:
  explicit ReplyStation(const nlohmann::json& entry);

  void OnConnect(StationLink& link) override;
  void OnData(std::string_view bytes) override;
  void OnCallEnded() override;

 private:
  void Answer();

  std::string answer_;
  bool on_connect_ = false;
  std::chrono::milliseconds gap_{100};
  std::chrono::milliseconds answer_delay_{0};
  bool hang_up_ = true;
  std::chrono::milliseconds hang_up_delay_{50};

  StationLink* link_ = nullptr;
  std::string received_;
  bool answered_ = false;
  EventLoop::TimerId timer_ = 0;
};

}  // namespace modemsim
