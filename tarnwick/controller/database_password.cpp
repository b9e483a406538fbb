#include "tarnwick/controller/database_password.h"

#include <stdexcept>
#include <utility>

#include "tarnwick/uplink/hex_byte.h"

namespace tarnwick {
namespace {

// RC4 whose first 256 output bytes are thrown away: the early bytes of RC4 leak the
// key, and the stored form was made with this variant.
class Rc4Drop256 {
 public:
  explicit Rc4Drop256(const DatabasePasswordKey& key) {
    for (size_t n = 0; n < state_.size(); ++n)
      state_[n] = static_cast<uint8_t>(n);
    uint8_t j = 0;
    for (size_t n = 0; n < state_.size(); ++n) {
      j = static_cast<uint8_t>(j + state_[n] + key[n % key.size()]);
      std::swap(state_[n], state_[j]);
    }
    for (int dropped = 0; dropped < 256; ++dropped)
      Next();
  }

  uint8_t Next() {
    i_ = static_cast<uint8_t>(i_ + 1);
    j_ = static_cast<uint8_t>(j_ + state_[i_]);
    std::swap(state_[i_], state_[j_]);
    return state_[static_cast<uint8_t>(state_[i_] + state_[j_])];
  }

 private:
  std::array<uint8_t, 256> state_{};
  uint8_t i_ = 0;
  uint8_t j_ = 0;
};

using PasswordBuffer = std::array<uint8_t, kDatabasePasswordBytes>;

void ApplyKeyStream(PasswordBuffer& buffer, const DatabasePasswordKey& key) {
  Rc4Drop256 cipher(key);
  for (uint8_t& byte : buffer)
    byte ^= cipher.Next();
}

}  // namespace

std::string DecipherDatabasePassword(std::string_view stored, const DatabasePasswordKey& key) {
  PasswordBuffer buffer{};
  size_t filled = 0;
  size_t token_start = 0;
  while (filled < buffer.size()) {
    const size_t separator = stored.find('$', token_start);
    if (separator == std::string_view::npos) break;
    buffer[filled++] = HexByte(stored.substr(token_start, separator - token_start));
    token_start = separator + 1;
  }

  ApplyKeyStream(buffer, key);
  std::string password;
  for (const uint8_t byte : buffer) {
    if (byte != 0) password.push_back(static_cast<char>(byte));
  }
  return password;
}

std::string EncipherDatabasePassword(std::string_view password, const DatabasePasswordKey& key) {
  if (password.empty() || password.size() > kDatabasePasswordBytes) {
    throw std::invalid_argument("a database password must be 1 to 9 bytes long");
  }
  if (password.find('\0') != std::string_view::npos) {
    throw std::invalid_argument(
        "a database password cannot hold a zero byte: the stored form drops zero bytes");
  }

  PasswordBuffer buffer{};
  for (size_t n = 0; n < password.size(); ++n)
    buffer[n] = static_cast<uint8_t>(password[n]);
  ApplyKeyStream(buffer, key);

  std::string stored;
  for (const uint8_t byte : buffer) {
    stored += HexToken(byte);
    stored += '$';
  }
  return stored;
}

}  // namespace tarnwick
