// Which default devices the machine has, from the kernel's list of terminals.
#include <fstream>
#include <string>
#include <system_error>

#include "dialvane/serial/port_list.h"

namespace dialvane {
namespace {

constexpr std::uint32_t kLastDefaultPort = 96;

// A terminal with a device behind it. The kernel lists every ttyS it reserved, with
// hardware or not; a port without a UART reads type 0 (unknown).
bool DevicePresent(const std::filesystem::path& tty_classes, const std::string& name) {
  const std::filesystem::path entry = tty_classes / name;
  std::error_code error;
  if (!std::filesystem::exists(entry / "device", error)) return false;
  if (!name.starts_with("ttyS")) return true;
  std::ifstream type_file(entry / "type");
  int type = 0;
  return static_cast<bool>(type_file >> type) && type != 0;
}

}  // namespace

std::vector<std::uint32_t> PresentDefaultPorts(const std::filesystem::path& tty_classes) {
  std::vector<std::uint32_t> present;
  for (std::uint32_t number = kFirstPortNumber; number <= kLastDefaultPort; ++number) {
    const std::optional<std::string> address = DefaultAddressOf(number);
    if (!address) continue;
    const std::string name = std::filesystem::path(*address).filename().string();
    if (DevicePresent(tty_classes, name)) present.push_back(number);
  }
  return present;
}

}  // namespace dialvane
