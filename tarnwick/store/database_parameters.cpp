/*
 * Builds Firebird database parameter blocks as byte strings: a version byte, then each item as
 * tag, one length byte and the value. CredentialsBlock adds the UTF-8 name flag, the user and the
 * password, and ConnectionBlock adds the WIN1251 character set to that.
 */
#include "tarnwick/store/database_parameters.h"

#include <ibase.h>

#include <stdexcept>

#include "common/cp1251.h"

namespace tarnwick {

ParameterBlock::ParameterBlock() {
  bytes_.push_back(isc_dpb_version1);
}

void ParameterBlock::AddText(uint8_t tag, const std::string& value, const char* what) {
  if (value.size() > 255) throw std::runtime_error(std::string(what) + " is too long");
  bytes_.push_back(static_cast<char>(tag));
  bytes_.push_back(static_cast<char>(value.size()));
  bytes_.append(value);
}

void ParameterBlock::AddFlag(uint8_t tag) {
  bytes_.push_back(static_cast<char>(tag));
  // A flag carries a zero length and no value bytes.
  bytes_.push_back(0);
}

void ParameterBlock::AddInt(uint8_t tag, int32_t value) {
  bytes_.push_back(static_cast<char>(tag));
  bytes_.push_back(4);
  for (int i = 0; i < 4; ++i)
    bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

ParameterBlock CredentialsBlock(const QueueDatabaseSettings& settings) {
  ParameterBlock block;
  block.AddFlag(isc_dpb_utf8_filename);
  // The 255-byte limit applies to the UTF-8 bytes: a Windows-1251 name of 200 Cyrillic letters
  // becomes 400 bytes, and AddText throws.
  block.AddText(isc_dpb_user_name, common::Cp1251ToUtf8(settings.user), "the database user name");
  block.AddText(isc_dpb_password, common::Cp1251ToUtf8(settings.password), "the database password");
  return block;
}

std::string ConnectionBlock(const QueueDatabaseSettings& settings) {
  ParameterBlock block = CredentialsBlock(settings);
  block.AddText(isc_dpb_lc_ctype, "WIN1251", "the connection character set");
  return block.bytes();
}

}  // namespace tarnwick
