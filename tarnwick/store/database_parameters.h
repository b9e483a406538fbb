#pragma once
// The parameter blocks that creating and attaching the queue database send. Both carry
// the same name and credentials, so that an attachment finds the database its
// creation made, on the embedded engine and on a server alike.

#include <cstdint>
#include <string>

#include "tarnwick/store/queue_database_settings.h"

namespace tarnwick {

// A Firebird database parameter block (version 1): tag, length, value.
class ParameterBlock {
 public:
  ParameterBlock();

  // Throws std::runtime_error naming `what` when `value` is longer than 255 bytes.
  void AddText(uint8_t tag, const std::string& value, const char* what);
  void AddFlag(uint8_t tag);
  void AddInt(uint8_t tag, int32_t value);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// The flag that the block's texts and the database name are UTF-8, and the user and
// password of `settings` converted from Windows-1251 to UTF-8: the client would
// otherwise read them in the locale's encoding, which the plain C locale cannot hold.
// The database name itself goes as the bytes QueueDatabaseName() gives.
ParameterBlock CredentialsBlock(const QueueDatabaseSettings& settings);

// The block of a connection: the credentials, and WIN1251 as the connection's character
// set, so that the agent's Windows-1251 texts pass unchanged to and from the WIN1251
// columns.
std::string ConnectionBlock(const QueueDatabaseSettings& settings);

}  // namespace tarnwick
