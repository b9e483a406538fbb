#pragma once
// What modem-sim prints on standard output after its "listening on" line: one JSON
// object per event (a call dialled, bytes a station received, an SMS sent, ...), so
// that tests and the demo can see what reached the modem.

#include <nlohmann/json.hpp>

namespace modemsim {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Emit(const nlohmann::ordered_json& event) = 0;
};

}  // namespace modemsim
