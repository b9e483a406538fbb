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

// The UNIQUEID written into a record whose row got no number (the transaction could
// not be started, or the generator failed). Its message still goes out, and its
// acknowledgement runs "update ... set SENDED=1 where ORG=:ORG and UNIQUEID=:UNIQUEID",
// so the value must belong to no row, or that server's acknowledgement would mark
// another server's row whose message never arrived. The generators are created at 0
// and only count up, one per row, so every stored row carries 1 or more (numbers that
// do not fit 32 bits are refused); -1 is never one of them. It is also the number the
// acknowledgement gives a message that carries no row at all (a keep-alive), and it
// lies inside the range the acknowledgement takes without reporting an error.
inline constexpr int32_t kNoRowUniqueId = -1;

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
  // written into the block either), or a step of the insert failed (logged). The block
  // then carries the agent's name and either the number the row was given before the
  // failure, which no row has, or kNoRowUniqueId when no number was obtained; never the
  // number of a row stored before.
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
