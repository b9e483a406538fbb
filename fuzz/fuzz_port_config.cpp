// The driver's configuration file (the first port and the port map) over hostile
// texts. Properties:
// - the first port is 1 to 256, and is the [Port] Number only when that is written as
//   plain decimal digits of a port number (leading zeros included);
// - every COM number leads where the map's entry says, else where the default map
//   says, and numbers outside 1 to 256 lead nowhere; the mapped ports are exactly the
//   numbers with an entry, in order;
// - every warning is one line of printable text;
// - an rfc2217:// address that reads, written back, reads as the same address.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_file.h"
#include "dialvane/serial/port_config.h"
#include "dialvane/serial/rfc2217_address.h"

namespace {

using dialvane::kFirstPortNumber;
using dialvane::kLastPortNumber;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "port config: %s\n", what);
  std::abort();
}

bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::optional<std::uint32_t> PlainPortNumber(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  if (text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  // Leading zeros are digits of the number too ("0003" is port 3).
  const std::string digits = text->substr(std::min(text->find_first_not_of('0'), text->size()));
  if (digits.size() > 3) return std::nullopt;
  const auto number = digits.empty() ? 0u : static_cast<std::uint32_t>(std::stoul(digits));
  if (number < kFirstPortNumber || number > kLastPortNumber) return std::nullopt;
  return number;
}

void CheckAddress(std::string_view text) {
  const std::optional<dialvane::Rfc2217Address> address = dialvane::ParseRfc2217Address(text);
  if (!address) return;
  if (address->host.empty() || address->port == 0) Fail("an address without host or port");
  const std::string host = address->bracketed ? "[" + address->host + "]" : address->host;
  const std::string again = "rfc2217://" + host + ":" + std::to_string(address->port);
  if (dialvane::ParseRfc2217Address(again) != address)
    Fail("an address written back reads otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const common::IniFile ini = common::IniFile::FromText(text);

  const std::uint32_t first = dialvane::PortNumberIn(ini);
  const std::optional<std::uint32_t> written = PlainPortNumber(ini.Get("Port", "Number"));
  if (first != written.value_or(kFirstPortNumber)) Fail("the first port is not the one written");

  // The map as its section reads in one pass: the first entry of each COM number's key
  // (the key "COM" and the number's decimal digits, "COM" in any case).
  std::map<std::uint32_t, std::string> map;
  std::set<std::uint32_t> keyed;
  for (const common::IniSection& section : ini.Sections()) {
    if (!SameName(section.name(), "PortMap")) continue;
    for (const auto& [key, value] : section.entries()) {
      if (key.size() < 4 || key.size() > 6 || !SameName(key.substr(0, 3), "COM") || key[3] == '0' ||
          key.find_first_not_of("0123456789", 3) != std::string::npos)
        continue;
      const auto number = static_cast<std::uint32_t>(std::stoul(key.substr(3)));
      if (number < kFirstPortNumber || number > kLastPortNumber) continue;
      if (keyed.insert(number).second && !value.empty()) map[number] = value;
    }
    break;
  }
  std::vector<dialvane::MappedPort> expected;
  for (const auto& [number, address] : map) {
    expected.push_back({number, address});
    if (dialvane::AddressIn(ini, number) != address)
      Fail("a mapped port leads elsewhere than its entry");
    CheckAddress(address);
  }
  for (const std::uint32_t number :
       {0u, 1u, 32u, 33u, 64u, 65u, 96u, 97u, 256u, 257u, 0xFFFFFFFFu}) {
    const std::optional<std::string> address = dialvane::AddressIn(ini, number);
    if (number < kFirstPortNumber || number > kLastPortNumber) {
      if (address) Fail("a number outside 1 to 256 leads somewhere");
    } else if (!map.contains(number) && address != dialvane::DefaultAddressOf(number)) {
      Fail("an unmapped port leads elsewhere than the default map");
    }
  }
  if (dialvane::MappedPortsIn(ini) != expected) Fail("the mapped ports are not the entries");

  for (const std::string& warning : dialvane::WarningsAbout(ini)) {
    for (const char c : warning) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) Fail("a warning holds a control character");
    }
  }
  return 0;
}
