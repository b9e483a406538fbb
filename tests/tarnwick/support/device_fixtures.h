// Device records and lists as the monitor hands them to the agent, and the agent's
// queued messages as their server reads them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/records/device_class.h"
#include "tarnwick/records/skz_station_record.h"
#include "tarnwick/relay/report_processing.h"
#include "tarnwick/uplink/message_sender.h"

namespace tarnwick::testing_support {

// The sender as report processing and the history import use it: messages go to the
// staging queue (Enqueue), which keeps them in order here; anything else is a failure.
class StagingSender : public MessageSender {
 public:
  void Enqueue(OutgoingMessage message) override { messages.push_back(std::move(message)); }
  void EnqueueDirect(OutgoingMessage) override { ADD_FAILURE() << "messages go through staging"; }
  void StartSending() override { ADD_FAILURE(); }
  void StopSending() override { ADD_FAILURE(); }
  size_t QueueLength() const override { return 0; }
  size_t NotAnsweringCount() const override { return 0; }
  std::vector<std::string> NotAnsweringServers() const override { return {}; }
  void ClearSendQueue() override { ADD_FAILURE(); }
  void RequestClearSendQueue() override { ADD_FAILURE(); }
  void RequestForget() override { ADD_FAILURE(); }
  void RequestPurge() override { ADD_FAILURE(); }
  void StopStaging() override { ADD_FAILURE(); }
  void ClearStaging() override { ADD_FAILURE(); }
  void Terminate(std::function<void()>) override { ADD_FAILURE(); }

  std::vector<OutgoingMessage> messages;
};

// The Windows-1251 bytes of a UTF-8 text, as the monitor and the database hold texts.
std::string Cp1251(std::string_view utf8);

// Bytes that differ from position to position, so that a byte moved or lost shows, and
// that take every value in any 256 in a row, so that no byte value goes untried.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 0);

// A device record of the class as a list carries it (the bare 670-byte station record
// for SKZ): a pattern seeded by the identifier, the identifier and the name in place,
// no dial error and no skip mark.
std::vector<uint8_t> DeviceRecord(DeviceClass device_class, int32_t id, std::string_view name);

// A list of the class: the count, then a record per identifier named "device <id>".
std::vector<uint8_t> DeviceList(DeviceClass device_class, const std::vector<int32_t>& ids);

// A single-station report: a header that is zero but for the reason, then the station.
StationInfoBytes StationInfo(int32_t id, std::string_view name, int32_t reason);

// A record in the form a row of its class stores: the station report for SKZ, the bare
// record for a controller class (whose reason is not part of the record).
std::vector<uint8_t> StoredForm(DeviceClass device_class, int32_t id, std::string_view name,
                                int32_t reason);

// Hands a device list to `processing` as the monitor hook does once the list's count
// agrees with its size: the records after the 4-byte count.
void ProcessList(ReportProcessing& processing, DeviceClass device_class,
                 std::span<const uint8_t> list);

// Hands a single-device report to `processing` as the monitor hook does once its size is
// its class's; a report of another size fails the test and is not handed on.
void ProcessReport(ReportProcessing& processing, DeviceClass device_class,
                   std::span<const uint8_t> report);

// A queued message as its server reads it.
struct Sent {
  std::string server;
  int32_t kind = 0;
  std::string name;           // the name field
  std::vector<uint8_t> body;  // after the name field

  // A report's body is its reason, then the report as the monitor sent it.
  int32_t reason() const;
  std::vector<uint8_t> report() const;
};

// Also checks the agent's prefix and that the kind decoded is the kind queued.
Sent Decode(const OutgoingMessage& message);

}  // namespace tarnwick::testing_support
