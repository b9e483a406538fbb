#include "dialvane/serial/open_device.h"

#include <string_view>

#include "dialvane/serial/posix/rfc2217_device.h"
#include "dialvane/serial/posix/termios_device.h"

namespace dialvane {

DeviceOpenResult OpenDevice(const std::string& address) {
  constexpr std::string_view kNetworkScheme = "rfc2217://";
  if (std::string_view(address).starts_with(kNetworkScheme)) return OpenRfc2217Device(address);
  return OpenTermiosDevice(address);
}

}  // namespace dialvane
