#pragma once
// What the agent's status file asks of the queue database: how many rows of this agent
// still wait for each server, and since when.

#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/records/device_time.h"

namespace tarnwick {

struct UnsentRows {
  std::string address;  // the server's address as stored with the rows (Windows-1251)
  int64_t count = 0;
  DateTime oldest = 0;  // when the oldest of them was stored (local time)

  friend bool operator==(const UnsentRows&, const UnsentRows&) = default;
};

class UnsentRowCounter {
 public:
  virtual ~UnsentRowCounter() = default;

  // This agent's unsent rows of every device class (SKZ, BIP, GRP, TIZ) by server
  // address, ordered by address; a server without unsent rows is not listed.
  // Throws std::runtime_error with the database's text.
  virtual std::vector<UnsentRows> UnsentByServer() = 0;
};

}  // namespace tarnwick
