#pragma once
// The history station: keeps 24 or 48 segments of 1440 bytes (a file) and answers the
// driver's segment requests during a data call. A request is "#USM" followed by 'A'+k
// for segment k = 0..23, or "#USD" followed by 'A'+(k-24) for k = 24..47, with no line
// end; the station finds it by its tail in whatever it received, however the bytes were
// split, and ignores everything else. The answer is
//
//   prefix, "SEGMENT=%05u" (24 segments) or "SEGMENT12=%05u" (48) with k modulo 24,
//   the segment's 1440 bytes, their sum modulo 256 as one check byte.
//
// A 24-segment station has no second half and does not answer "#USD". Scripted faults
// hit the n-th request of a segment counted over the whole run: the counts belong to the
// plan, which lives as long as the scenario, one count per dialled number (several
// numbers may share the "*" entry), so they survive the redials that make new stations.
//
// Events: {"event":"segment_request","number":...,"request":"#USDG","segment":30,
// "fault":"none"} for each request, and at the end of the call the reply station's
// {"event":"station",...,"received_hex":...,"answered":...}.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/modem-sim/history_scenario.h"
#include "tools/modem-sim/station.h"

namespace modemsim {

// How often each number has asked for each segment, over the whole run.
class HistoryRequestCounts {
 public:
  // Counts one more request of `segment` by `number`; returns its count, from 1.
  int Next(const std::string& number, int segment);

 private:
  std::map<std::string, std::vector<int>> counts_;
};

class HistoryStation : public Station {
 public:
  HistoryStation(std::shared_ptr<const HistoryScenario> scenario,
                 std::shared_ptr<HistoryRequestCounts> counts);

  void OnConnect(StationLink& link) override;
  void OnData(std::string_view bytes) override;
  void OnCallEnded() override;

 private:
  void OnRequest(std::string_view request, int segment);
  void Answer(int segment, const HistoryFault& fault);

  std::shared_ptr<const HistoryScenario> scenario_;
  std::shared_ptr<HistoryRequestCounts> counts_;

  StationLink* link_ = nullptr;
  std::string received_;
  std::string tail_;  // the last bytes received, no more than a request's length
  bool answered_ = false;
  bool hanging_up_ = false;               // a "drop" fault ended the answers
  std::set<EventLoop::TimerId> answers_;  // answers waiting for their delay
};

// The plan of a history station entry ({"history": {...}}, optionally "type": "history").
std::shared_ptr<StationPlan> MakeHistoryPlan(const nlohmann::json& entry,
                                             const std::filesystem::path& folder);

}  // namespace modemsim
