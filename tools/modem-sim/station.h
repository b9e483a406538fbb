#pragma once
// A field station behind a dialled number. While a data call stands, the modem hands
// the station every byte the driver sends and passes on every byte the station
// sends, at the call's line speed; the station may release the call. Station kinds
// plug in through MakeStationPlan() (station_factory.cpp) by their scenario entry.

#include <filesystem>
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
  // Bytes to the driver, through the modem. They are queued and go out no faster than
  // the call's CONNECT rate.
  virtual void SendToDriver(std::string_view bytes) = 0;
  // The station releases the call once the bytes it sent have gone out: then the modem
  // drops DCD and reports NO CARRIER.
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

// What a number's station entry stands for, read once with the scenario. It makes a
// fresh Station for every call and keeps what has to outlast a call: the history
// station's count of requests per segment, the loader station's count of attempts, so
// that a scripted fault hits its n-th request or attempt across redials.
class StationPlan {
 public:
  virtual ~StationPlan() = default;
  // The station for one call.
  virtual std::unique_ptr<Station> NewStation() = 0;
};

// The plan of a station entry: a history station when the entry holds "history" (or
// says "type": "history"), a loader station when it holds "loader" (or says "type":
// "loader"), otherwise a reply station. Files the entry names are taken
// relative to `folder`, the scenario file's. Throws std::runtime_error naming the bad
// key when the entry is not valid or its file does not fit.
std::shared_ptr<StationPlan> MakeStationPlan(const nlohmann::json& entry,
                                             const std::filesystem::path& folder);

}  // namespace modemsim
