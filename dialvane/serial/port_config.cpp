/*
 * Reads and writes the driver's INI file. The free functions answer from a file already loaded,
 * and each PortConfig reader loads the file afresh through ReadOrEmpty and hands it to them, so an
 * unreadable file answers like an empty one. Port numbers are checked against 1 to 256 throughout,
 * and a number without a map entry falls back to the fixed device ranges. Warnings and
 * SavePortNumber load the file themselves, so a load failure is reported or stops the write.
 */
#include "dialvane/serial/port_config.h"

#include <cstdlib>
#include <exception>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/ini_file.h"
#include "common/settings_reader.h"
#include "dialvane/serial/account_home.h"
#include "dialvane/serial/rfc2217_address.h"

namespace dialvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPortSection = "Port";
constexpr std::string_view kNumberKey = "Number";
constexpr std::string_view kMapSection = "PortMap";

// Each family of devices takes 32 COM numbers in turn.
struct DefaultRange {
  std::uint32_t first_port;
  const char* device_prefix;
};
// Listed in order of COM number; DefaultAddressOf takes the first range that holds the number, so
// the ranges must not overlap.
constexpr DefaultRange kDefaultRanges[] = {
    {1, "/dev/ttyS"}, {33, "/dev/ttyUSB"}, {65, "/dev/ttyACM"}};
constexpr std::uint32_t kPortsPerRange = 32;

bool IsPortNumber(std::uint32_t number) {
  return number >= kFirstPortNumber && number <= kLastPortNumber;
}

// A folder from the environment counts only when it is set, not empty and absolute,
// as the base-directory rules of the desktop ask.
std::optional<fs::path> FolderFromEnvironment(const char* name) {
  const char* const value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path folder(value);
  // A relative value such as "cfg" is ignored, as if the variable were unset.
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

std::optional<fs::path> HomeFolder() {
  if (std::optional<fs::path> home = FolderFromEnvironment("HOME")) return home;
  // A system service may run without $HOME.
  return AccountHomeFolder();
}

// Reading never fails: what cannot be read reads as nothing.
common::IniFile ReadOrEmpty(const fs::path& path) {
  try {
    return common::IniFile::Load(path);
  } catch (const std::exception&) {
    return common::IniFile();
  }
}

// Decimal digits only, and small enough to be a port number.
std::optional<std::uint32_t> ParsePortNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value never exceeds 2569 and cannot wrap; "0300" stops at
    // 300.
    if (number > kLastPortNumber) return std::nullopt;
  }
  // Only zero can fail here, from "0" or "000", since larger values have already returned.
  if (!IsPortNumber(number)) return std::nullopt;
  return number;
}

std::string MapKey(std::uint32_t port_number) {
  return "COM" + std::to_string(port_number);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string AsciiLowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The number of a map key "COM<n>" (any case), n from 1 to 256.
std::optional<std::uint32_t> MapKeyNumber(std::string_view key) {
  constexpr std::string_view kPrefix = "COM";
  if (key.size() <= kPrefix.size()) return std::nullopt;
  if (!SameName(key.substr(0, kPrefix.size()), kPrefix)) return std::nullopt;
  const std::string_view digits = key.substr(kPrefix.size());
  // "COM03" is not the key the driver looks up for COM3.
  if (digits.front() == '0') return std::nullopt;
  return ParsePortNumber(digits);
}

bool IsUsableAddress(std::string_view address) {
  // Anything that starts with rfc2217: must parse in full; every other address counts only as an
  // absolute path, so "ttyS0" is not usable.
  if (address.starts_with("rfc2217:")) return ParseRfc2217Address(address).has_value();
  return address.starts_with('/');
}

std::optional<std::string> MapEntry(const common::IniFile& ini, std::uint32_t port_number) {
  std::optional<std::string> address = ini.Get(kMapSection, MapKey(port_number));
  // An empty COM3= gives no entry, so AddressIn falls back to the default range.
  if (address && address->empty()) return std::nullopt;
  return address;
}

}  // namespace

fs::path DefaultPortConfigPath() {
  const fs::path tail = fs::path("dialvane") / "dialvane.ini";
  if (std::optional<fs::path> config = FolderFromEnvironment("XDG_CONFIG_HOME")) {
    return *config / tail;
  }
  if (std::optional<fs::path> home = HomeFolder()) return *home / ".config" / tail;
  // Relative to the current folder when neither the environment nor the account gives a home.
  return "dialvane.ini";
}

std::optional<std::string> DefaultAddressOf(std::uint32_t port_number) {
  for (const DefaultRange& range : kDefaultRanges) {
    // For COM40: 40 lies in [33, 65), which gives /dev/ttyUSB plus 40 - 33, so /dev/ttyUSB7; COM97
    // and above match no range.
    if (port_number >= range.first_port && port_number < range.first_port + kPortsPerRange) {
      return range.device_prefix + std::to_string(port_number - range.first_port);
    }
  }
  return std::nullopt;
}

std::uint32_t PortNumberIn(const common::IniFile& ini) {
  const std::optional<std::string> value = ini.Get(kPortSection, kNumberKey);
  if (!value) return kFirstPortNumber;
  // A key that is present but malformed, such as "300" or "x", also gives port 1.
  return ParsePortNumber(*value).value_or(kFirstPortNumber);
}

std::optional<std::string> AddressIn(const common::IniFile& ini, std::uint32_t port_number) {
  if (!IsPortNumber(port_number)) return std::nullopt;
  if (std::optional<std::string> mapped = MapEntry(ini, port_number)) return mapped;
  return DefaultAddressOf(port_number);
}

std::vector<MappedPort> MappedPortsIn(const common::IniFile& ini) {
  // The map read once, by key in lower case: looking each of the 256 numbers up in the
  // file would read the file 256 times.
  std::unordered_map<std::string, std::string> entries;
  for (const common::IniSection& section : ini.Sections()) {
    // Section names match in any case, so [portmap] is read too.
    if (!SameName(section.name(), kMapSection)) continue;
    for (const auto& [key, address] : section.entries())
      entries.emplace(AsciiLowerCase(key), address);  // the first entry of a key is read
    break;  // a later header of the name is never read
  }
  std::vector<MappedPort> ports;
  for (std::uint32_t number = kFirstPortNumber; number <= kLastPortNumber; ++number) {
    // Keys were stored in lower case, so "com3" and "COM3" both find port 3.
    const auto entry = entries.find(AsciiLowerCase(MapKey(number)));
    // An empty address is left out, just as MapEntry drops it.
    if (entry != entries.end() && !entry->second.empty())
      ports.push_back({number, entry->second});
  }
  return ports;
}

std::vector<std::string> WarningsAbout(const common::IniFile& ini) {
  common::SettingsReader reader(ini);
  std::vector<std::string> warnings = reader.notes();
  // A missing key gives no warning; only a value that is not a port number does.
  if (const std::optional<std::string> number = ini.Get(kPortSection, kNumberKey);
      number && !ParsePortNumber(*number)) {
    warnings.push_back(common::EntryForNote(kPortSection, kNumberKey, *number) +
                       " is not a port number from 1 to 256; using 1");
  }
  // Unlike MappedPortsIn, every section of this name is checked, each with its own record of the
  // numbers seen.
  for (const common::IniSection& section : ini.Sections()) {
    if (!SameName(section.name(), kMapSection)) continue;
    // Indexed directly by port number, so there are 257 slots and slot 0 is unused.
    std::vector<bool> seen(kLastPortNumber + 1, false);
    for (const auto& [key, address] : section.entries()) {
      const std::string entry = common::EntryForNote(kMapSection, key, address);
      const std::optional<std::uint32_t> number = MapKeyNumber(key);
      if (!number) {
        warnings.push_back(entry + " names no port COM1 to COM256; ignored");
      } else if (seen[*number]) {
        warnings.push_back(entry + " repeats an earlier entry of COM" + std::to_string(*number) +
                           "; ignored");
      } else if (!address.empty() && !IsUsableAddress(address)) {
        warnings.push_back(entry +
                           " is neither a device path nor an rfc2217://HOST:PORT address; "
                           "the port will not open");
      }
      // Marked after the checks, so only the second and later entries of a number are called
      // repeats, whatever their addresses.
      if (number) seen[*number] = true;
    }
  }
  return warnings;
}

std::uint32_t PortConfig::PortNumber() const {
  // Any load failure reads as an empty file and so gives port 1.
  return PortNumberIn(ReadOrEmpty(path_));
}

void PortConfig::SavePortNumber(std::uint32_t number) const {
  // Returns before the file is touched.
  if (!IsPortNumber(number)) return;
  common::IniFile ini;
  try {
    ini = common::IniFile::Load(path_);
  } catch (const std::exception&) {
    return;  // writing now would lose the lines we could not read
  }
  ini.SetInt(kPortSection, kNumberKey, static_cast<std::int32_t>(number));
  std::error_code error;
  // A bare file name such as the fallback dialvane.ini has no parent, so no folder is made and
  // error stays clear.
  if (path_.has_parent_path()) fs::create_directories(path_.parent_path(), error);
  if (error) return;
  try {
    ini.Save(path_);
  } catch (const std::exception&) {
  }
}

std::optional<std::string> PortConfig::AddressOf(std::uint32_t port_number) const {
  if (!IsPortNumber(port_number)) return std::nullopt;
  return AddressIn(ReadOrEmpty(path_), port_number);
}

std::vector<MappedPort> PortConfig::MappedPorts() const {
  return MappedPortsIn(ReadOrEmpty(path_));
}

std::vector<std::string> PortConfig::Warnings() const {
  common::IniFile ini;
  try {
    ini = common::IniFile::Load(path_);
  } catch (const std::exception& e) {
    // Unlike the other methods, a load failure is reported here as the only warning instead of
    // being read as an empty file.
    return {std::string(e.what()) + "; the defaults are used"};
  }
  return WarningsAbout(ini);
}

}  // namespace dialvane
