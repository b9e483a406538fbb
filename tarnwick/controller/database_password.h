#pragma once
// The database password as the configuration file keeps it (Base/Password): up to nine
// bytes enciphered with RC4, the first 256 bytes of the key stream dropped, each byte
// written as a hexadecimal token followed by "$". The key must be the one the tool that
// writes the setting uses. Neither function logs anything; callers must not log the
// password either.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

using DatabasePasswordKey = std::array<uint8_t, 10>;

// The enciphered form holds at most this many bytes; a password is at most this long.
inline constexpr size_t kDatabasePasswordBytes = 9;

// Reads the tokens that end in "$" (text after the last "$" is ignored), at most nine
// of them, into a zeroed nine-byte buffer, deciphers the whole buffer and returns its
// bytes with every zero byte left out. Malformed tokens read as 0, so this never fails;
// a value without any "$" gives the key stream's own bytes.
std::string DecipherDatabasePassword(std::string_view stored, const DatabasePasswordKey& key);

// The stored form that deciphers to `password`: always nine tokens, the positions after
// the password enciphering a zero byte so that they drop out again. Throws
// std::invalid_argument, without quoting the password, when it is empty, longer than
// nine bytes or holds a zero byte, since none of those could come back unchanged.
std::string EncipherDatabasePassword(std::string_view password, const DatabasePasswordKey& key);

}  // namespace tarnwick
