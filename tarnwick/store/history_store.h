#pragma once
// What the GRP daily history import and its resend ask of the queue database. GRPHIST
// holds one row per controller, channel and day, whatever the number of servers; a row
// stays unsent until a server acknowledges the message that carried it. All operations
// run on the main thread.

#include <cstdint>
#include <span>
#include <vector>

#include "tarnwick/records/device_time.h"

namespace tarnwick {

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;

  // The next GRPHIST row number of the controller for this agent: one above the
  // highest stored, 0 when there is none.
  virtual int32_t NextHistId(int32_t controller_id) = 0;

  // Stores a GRP daily history record as row `unique_id` of channel `part` of the
  // controller, replacing any row of this agent, controller and channel whose time lies
  // within 30 seconds of `day_time`. The agent's name, the controller, the part, the row
  // number and the day time are written into the record first. Throws on a record of
  // another size and on a database error; nothing of the failed row is kept then.
  virtual void StoreHist(std::span<uint8_t> record, int32_t unique_id, int32_t part,
                         int32_t controller_id, DateTime day_time) = 0;

  // The records of every unsent GRPHIST row, whichever agent stored it (the record
  // names its agent, and its acknowledgement marks that agent's row). Each is a
  // GRP daily history record in full: a shorter HIST is padded with zeros, the bytes of
  // a longer one beyond the record are dropped. Throws on a database error.
  virtual std::vector<std::vector<uint8_t>> UnsentHistory() = 0;
};

}  // namespace tarnwick
