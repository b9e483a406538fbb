#include "dialvane/modem/history_progress.h"

namespace dialvane {

HistoryStep HistoryProgress::Next() {
  if (complete_) return HistoryStep::kComplete;
  if (!connected_) {
    if (dials_ >= connect_limit_) return HistoryStep::kGiveUp;
    ++dials_;
    return HistoryStep::kDial;
  }
  // Compared before counting, so that no limit makes the count wrap around.
  if (attempts_ >= attempt_limit_) {
    connected_ = false;
    return HistoryStep::kReconnect;
  }
  ++attempts_;
  return HistoryStep::kRequestSegment;
}

void HistoryProgress::Dialled(bool connected) {
  connected_ = connected;
  attempts_ = 0;
}

void HistoryProgress::SegmentReceived(std::uint32_t total) {
  total_ = total;
  ++segment_;
  attempts_ = 0;
  // A station that announces 24 segments while segments beyond 23 are asked for has
  // no more to give: the download is complete with what it holds, and no request
  // ever goes past the 48th segment.
  if (segment_ >= total_) complete_ = true;
}

void HistoryProgress::SegmentFailed(SegmentFailure failure) {
  if (failure == SegmentFailure::kDisconnected) connected_ = false;
}

}  // namespace dialvane
