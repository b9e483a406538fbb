#pragma once
// A field station behind a dialled number. While a data call stands, the modem hands
// the station every byte the driver sends and passes on every byte the station
// sends; the station may release the call. Station kinds plug in through
// MakeStation() (station_factory.cpp) by the "type" of their scenario entry.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tools/modem-sim/event_loop.h"
#include "tools/modem-sim/event_sink.h"

namespace modemsim {

// The station's side of a standing call.
class StationLink {
 public:
  virtual ~StationLink() = default;
  // Bytes to the driver, through the modem.
  virtual void SendToDriver(std::string_view bytes) = 0;
  // The station releases the call: the modem reports NO CARRIER and drops DCD.
  virtual void HangUp() = 0;
  // For the station's own timers (scaled like every time of modem-sim).
  virtual EventLoop& loop() = 0;
  virtual EventSink& events() = 0;
  // The number that was dialled, "+" and digits.
  virtual const std::string& number() const = 0;
};

class Station {
 public:
  virtual ~Station() = default;
  // The call is up; `link` stays valid until OnCallEnded().
  virtual void OnConnect(StationLink& link) = 0;
  // Bytes the driver sent, as they arrived.
  virtual void OnData(std::string_view bytes) = 0;
  // The call ended, by either side; the station must not use the link any more.
  virtual void OnCallEnded() = 0;
};

// A new station for one call, from its scenario entry. Throws std::runtime_error
// naming the bad key when the entry is not valid.
std::unique_ptr<Station> MakeStation(const nlohmann::json& entry);

// Checks a station entry without making one (for reading the scenario up front).
void CheckStationEntry(const nlohmann::json& entry);

}  // namespace modemsim
