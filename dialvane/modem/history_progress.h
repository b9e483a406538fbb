#pragma once
// The course of a history download: which segment to ask for next, when to dial,
// when to give a connection up and when to give up altogether. The job asks Next()
// what to do, does it, and tells the outcome back; nothing here waits or logs.
//
// The connect limit counts dials over the whole download, successful ones included;
// the segment attempt limit counts requests for one segment within one connection.
// Segments already received are kept, so after a redial the download goes on at the
// first missing segment.

#include <cstdint>

#include "dialvane/modem/history_segments.h"

namespace dialvane {

enum class HistoryStep {
  kDial,            // one connect attempt; answer with Dialled()
  kRequestSegment,  // ask for segment(); answer with SegmentReceived() or SegmentFailed()
  kReconnect,       // the segment attempt limit is used up: hang up, then dial again
  kGiveUp,          // the connect limit is used up: the download failed
  kComplete,        // every segment is in: the history record can be built
};

class HistoryProgress {
 public:
  HistoryProgress(std::uint32_t connect_limit, std::uint32_t attempt_limit)
      : connect_limit_(connect_limit), attempt_limit_(attempt_limit) {}

  // The next step; a dial or a request it answers is counted here. Once kGiveUp or
  // kComplete is answered, it is answered again.
  HistoryStep Next();

  void Dialled(bool connected);
  // The segment came with a good check byte; `total` is what its header announced.
  void SegmentReceived(std::uint32_t total);
  // A request came to nothing; a lost line means the next step dials again.
  void SegmentFailed(SegmentFailure failure);

  std::uint32_t segment() const { return segment_; }
  // The total of the last header received (24 or 48); 24 before any.
  std::uint32_t total() const { return total_; }
  std::uint32_t dials() const { return dials_; }
  bool connected() const { return connected_; }

 private:
  std::uint32_t connect_limit_;
  std::uint32_t attempt_limit_;
  std::uint32_t segment_ = 0;
  std::uint32_t total_ = kShortHistorySegments;
  std::uint32_t dials_ = 0;
  std::uint32_t attempts_ = 0;  // requests for segment_ in this connection
  bool connected_ = false;
  bool complete_ = false;
};

}  // namespace dialvane
