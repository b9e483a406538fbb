#include "dialvane/serial/rfc2217_address.h"

#include <gtest/gtest.h>

#include <optional>

namespace dialvane {
namespace {

struct AddressCase {
  const char* text;
  std::optional<Rfc2217Address> parsed;
};

// A bracketed host must be IPv6. It comes back without brackets and with the third field true.
// Leading zeros in the port are accepted, so 02217 gives 2217. Signs, paths, queries, user parts
// and blanks are refused.
TEST(Rfc2217AddressTest, ReadsHostAndPortAndRefusesEverythingElse) {
  const AddressCase cases[] = {
      {"rfc2217://127.0.0.1:7000", Rfc2217Address{"127.0.0.1", 7000, false}},
      {"rfc2217://localhost:1", Rfc2217Address{"localhost", 1, false}},
      {"rfc2217://modem-1.example.org:65535", Rfc2217Address{"modem-1.example.org", 65535, false}},
      {"rfc2217://[::1]:2217", Rfc2217Address{"::1", 2217, true}},
      {"rfc2217://[fe80::1:2]:02217", Rfc2217Address{"fe80::1:2", 2217, true}},
      {"", std::nullopt},
      {"rfc2217://", std::nullopt},
      {"telnet://host:7000", std::nullopt},
      {"/dev/ttyS0", std::nullopt},
      {"rfc2217://host", std::nullopt},
      {"rfc2217://host:", std::nullopt},
      {"rfc2217://:7000", std::nullopt},
      {"rfc2217://host:0", std::nullopt},
      {"rfc2217://host:65536", std::nullopt},
      {"rfc2217://host:123456", std::nullopt},
      {"rfc2217://host:12a", std::nullopt},
      {"rfc2217://host:+12", std::nullopt},
      {"rfc2217://host:7000/", std::nullopt},
      {"rfc2217://host:7000?logging=debug", std::nullopt},
      {"rfc2217://ho st:7000", std::nullopt},
      {"rfc2217://user@host:7000", std::nullopt},
      {"rfc2217://::1:7000", std::nullopt},  // IPv6 only in brackets
      {"rfc2217://[::1]", std::nullopt},
      {"rfc2217://[::1]7000", std::nullopt},
      {"rfc2217://[::1:7000", std::nullopt},
      {"rfc2217://[]:7000", std::nullopt},
      {"rfc2217://[127.0.0.1]:7000", std::nullopt},
      {"rfc2217://[host]:7000", std::nullopt},
  };
  for (const AddressCase& c : cases) {
    EXPECT_EQ(ParseRfc2217Address(c.text), c.parsed) << c.text;
  }
}

}  // namespace
}  // namespace dialvane
