#pragma once
// The driver's configuration file: which COM port it opens first, and where each COM
// number leads. It stands in for the registry value of the port number and for the
// system's list of serial ports.
//
//   [Port]
//   Number=3
//
//   [PortMap]
//   COM1=/dev/ttyUSB0
//   COM3=rfc2217://127.0.0.1:7000
//
// The file is tiny and the operator or another process may edit it while the driver
// runs, so every call that reads it reads it afresh; nothing is cached. Reading never
// fails: a missing or unreadable file reads as an empty one. What the operator should
// hear about the file is collected apart (Warnings). docs/serial-ports.md is the
// operator's description of the file and of the default map below.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ini_file.h"

namespace dialvane {

inline constexpr std::uint32_t kFirstPortNumber = 1;
inline constexpr std::uint32_t kLastPortNumber = 256;

// $XDG_CONFIG_HOME/dialvane/dialvane.ini; without an absolute XDG_CONFIG_HOME,
// ~/.config/dialvane/dialvane.ini, the home folder taken from $HOME or else from the
// user database; without either, dialvane.ini in the current folder.
std::filesystem::path DefaultPortConfigPath();

// Where a COM number leads when the map has no entry for it: COM1..COM32 are
// /dev/ttyS0..31, COM33..COM64 /dev/ttyUSB0..31, COM65..COM96 /dev/ttyACM0..31;
// other numbers lead nowhere.
std::optional<std::string> DefaultAddressOf(std::uint32_t port_number);

struct MappedPort {
  std::uint32_t number;
  std::string address;  // a device path or an rfc2217://host:port address

  friend bool operator==(const MappedPort&, const MappedPort&) = default;
};

// What PortConfig reads, from the file's text already read: the same answers as the
// member functions of the same names give for a file that holds it.
std::uint32_t PortNumberIn(const common::IniFile& ini);
std::optional<std::string> AddressIn(const common::IniFile& ini, std::uint32_t port_number);
std::vector<MappedPort> MappedPortsIn(const common::IniFile& ini);
std::vector<std::string> WarningsAbout(const common::IniFile& ini);

class PortConfig {
 public:
  explicit PortConfig(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // [Port] Number= when it is a decimal number from 1 to 256. Anything else (no file,
  // no key, another number, not a number) gives port 1, without a word.
  std::uint32_t PortNumber() const;

  // Writes [Port] Number=`number`, creating the folder and the file when they are
  // missing and keeping every other line of the file as it was. Numbers outside 1 to
  // 256 are not written. Failures are silent, and a file that exists but cannot be
  // read is left alone rather than replaced.
  void SavePortNumber(std::uint32_t number) const;

  // The [PortMap] entry COM<n>= (names match in any case; an empty value counts as no
  // entry), else the default map. Nothing for a number outside 1 to 256.
  std::optional<std::string> AddressOf(std::uint32_t port_number) const;

  // The entries of [PortMap] that name a COM port from 1 to 256, by number.
  std::vector<MappedPort> MappedPorts() const;

  // What the file holds that the calls above pass over or replace with a default, one
  // text per finding, for the operator: a file that is there but cannot be read; lines
  // that read as nothing; a [Port] Number= that is no port number; [PortMap] entries
  // whose key names no COM port from 1 to 256, or whose address is neither a device
  // path nor an rfc2217://HOST:PORT address. None of them changes what is read.
  std::vector<std::string> Warnings() const;

 private:
  std::filesystem::path path_;
};

}  // namespace dialvane
