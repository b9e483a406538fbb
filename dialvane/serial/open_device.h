#pragma once
// The one place that picks a port backend for an address.

#include <string>

#include "dialvane/serial/port_device.h"

namespace dialvane {

// Opens a device path or an rfc2217://host:port address with the backend it needs.
DeviceOpenResult OpenDevice(const std::string& address);

}  // namespace dialvane
