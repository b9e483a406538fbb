#pragma once
// The processing of the monitor's device reports. Every record is stored once per
// configured server, in the order of the server list, and each single-device report is
// queued to each server right after its row is stored, so that every server's message
// carries that server's own row number. Device lists queue nothing themselves: the
// resend of their class that follows them sends all unsent rows, the new ones among
// them. Dial errors that a station or controller keeps reporting are stored and sent
// once, until a report without one re-arms them.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/dial_errors.h"
#include "tarnwick/records/skz_station_record.h"
#include "tarnwick/relay/report_processing.h"
#include "tarnwick/store/log_sink.h"
#include "tarnwick/store/store_interface.h"
#include "tarnwick/uplink/message_sender.h"

namespace tarnwick {

class ReportProcessor : public ReportProcessing {
 public:
  // Everything given must outlive the processor. `servers` is read at every report, so
  // a list its owner reads again after the settings change applies from the next one.
  ReportProcessor(const std::vector<std::string>& servers, QueueStore& store, MessageSender& sender,
                  LogSink& log, DialErrorList& skz_dial_errors, DialErrorList& grp_dial_errors);

  // Stores each whole record for every server as a list row with reason
  // REASON_ADD_DEVICE, unless that server already has a row of the device, then has the
  // class's unsent rows queued again. No whole record does nothing; bytes beyond the
  // last whole record are not a record.
  void DeviceList(DeviceClass device_class, std::span<const uint8_t> records) override;

  // The single-device reports: "StationInfo", and the GRP, BIP and TIZ controller
  // reports.
  void StationInfo(StationInfoSpan block) override;
  void ControllerInfo(DeviceClass device_class, ControllerInfoSpan block) override;

  // Handed to the history import, once one is plugged in.
  void GrpHistoryReceived(std::span<const uint8_t> block) override;
  void set_history_import(std::function<void(std::span<const uint8_t>)> import) {
    history_import_ = std::move(import);
  }

 private:
  void StoreStationList(std::span<const uint8_t> records, size_t count);
  void StoreControllerList(DeviceClass device_class, std::span<const uint8_t> records,
                           size_t count);

  // Whether this server's copy of a state report goes ahead; keeps the lists current.
  bool PassSkzDialError(const SkzStationRecord& station);
  bool PassGrpDialError(const GrpControllerRecord& record);

  void InsertController(DeviceClass device_class, std::span<uint8_t> record,
                        const std::string& server, RowTip tip, int32_t reason, bool skip_if_exists);
  void Resend(DeviceClass device_class);

  const std::vector<std::string>& servers_;
  QueueStore& store_;
  MessageSender& sender_;
  LogSink& log_;
  DialErrorList& skz_dial_errors_;
  DialErrorList& grp_dial_errors_;
  std::function<void(std::span<const uint8_t>)> history_import_;
};

}  // namespace tarnwick
