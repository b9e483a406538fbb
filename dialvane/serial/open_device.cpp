// The one place that picks a port backend for an address.

#include <string_view>

#include "dialvane/serial/port_io.h"
#include "dialvane/serial/rfc2217_device.h"
#include "dialvane/serial/termios_device.h"

namespace dialvane {

DeviceOpenResult OpenDevice(const std::string& address) {
  constexpr std::string_view kNetworkScheme = "rfc2217://";
  if (std::string_view(address).starts_with(kNetworkScheme)) return OpenRfc2217Device(address);
  return OpenTermiosDevice(address);
}

}  // namespace dialvane
