#include "tarnwick/records/device_info_header.h"

#include "tarnwick/records/record_view.h"

namespace tarnwick {

DeviceInfoHeader::DeviceInfoHeader(std::span<uint8_t> bytes)
    : fields_(RequireRecordSize(bytes, kSize, "device info header")) {}

}  // namespace tarnwick
