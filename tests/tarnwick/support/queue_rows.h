// What a queue database holds, read through a connection of its own, so that only
// committed rows are seen. Texts come back as Windows-1251 bytes read from the
// database as octets, not through the connection's character conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/records/device_class.h"
#include "tarnwick/store/queue_database_settings.h"

namespace tarnwick::testing_support {

struct QueueRow {
  std::string org;
  int32_t device_id = 0;
  int32_t unique_id = 0;
  std::string name;
  int32_t data_version = 0;
  std::vector<uint8_t> data;
  int32_t reason = 0;
  int32_t sended = 0;
  std::string ip;
  int32_t tip = 0;
};

struct HistRow {
  std::string org;
  int32_t controller_id = 0;
  int32_t sended = 0;
  int32_t part_count = 0;
  int32_t unique_id = 0;
  int32_t part = 0;
  std::string dt;  // "yyyy-MM-dd hh:mm:ss.zzz"
  std::vector<uint8_t> hist;
};

// The rows of the class's table in UNIQUEID order.
std::vector<QueueRow> ReadQueueRows(const QueueDatabaseSettings& settings,
                                    DeviceClass device_class);

// The GRPHIST rows ordered by controller, part and UNIQUEID.
std::vector<HistRow> ReadHistRows(const QueueDatabaseSettings& settings);

// Runs one statement that changes rows (a hand-made row, say), or a select whose rows
// change something as they are read (a generator set), and commits it.
void ExecuteStatement(const QueueDatabaseSettings& settings, const std::string& sql);

}  // namespace tarnwick::testing_support
