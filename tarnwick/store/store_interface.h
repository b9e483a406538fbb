#pragma once
// What the device report processing asks of the queue database. Every record the agent
// forwards is first stored as one row per record and destination server, and stays
// unsent until that server acknowledges the message that carried the row's number.
// All operations run on the main thread.

#include <cstdint>
#include <string>

#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/skz_station_record.h"

namespace tarnwick {

// Column TIP: where a row came from.
enum class RowTip : int32_t {
  kList = 1,          // a device list
  kSingleReport = 2,  // a single-device report
};

class QueueStore {
 public:
  virtual ~QueueStore() = default;

  // Stores `block` as a row of table SKZ for the server at `address` (kept exactly as
  // configured), with the block's own reason. Before the row is written, the agent's
  // name (cut to 32 characters) goes into the station's ORG field and the new row's
  // number into its UNIQUEID field, so that the caller's block carries them and the
  // message built from it names this server's row.
  // With `skip_if_exists`, an existing row of this station for this address means that
  // nothing is stored or written, and the result is true.
  // Returns false when nothing could be stored: the agent's name is blank (nothing is
  // written into the block either), or the insert failed (logged; the block keeps the
  // name and number written into it).
  virtual bool InsertSkz(StationInfoBlock block, const std::string& address, RowTip tip,
                         bool skip_if_exists) = 0;

  // As InsertSkz for tables BIP, GRP and TIZ, storing the bare record with `reason`; the
  // storing time is written into the record as well.
  virtual bool InsertBip(BipControllerRecord record, const std::string& address, RowTip tip,
                         int32_t reason, bool skip_if_exists) = 0;
  virtual bool InsertGrp(GrpControllerRecord record, const std::string& address, RowTip tip,
                         int32_t reason, bool skip_if_exists) = 0;
  virtual bool InsertTiz(TizControllerRecord record, const std::string& address, RowTip tip,
                         int32_t reason, bool skip_if_exists) = 0;

  // Queue every unsent row of the class that this agent stored for a server still
  // configured, in row order: list rows as kinds 1 to 4, single reports as kinds 5 to
  // 8 (GRP, BIP and TIZ reports rebuilt around the stored record).
  virtual void ResendSkz() = 0;
  virtual void ResendBip() = 0;
  virtual void ResendGrp() = 0;
  virtual void ResendTiz() = 0;
};

}  // namespace tarnwick
