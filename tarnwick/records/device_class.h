#pragma once
// The four classes of devices the agent forwards: SKZ stations and GRP, BIP and TIZ
// controllers. The numbers are the class codes the rows are stored and marked with.

#include <cstdint>

namespace tarnwick {

enum class DeviceClass : uint8_t { kSkz = 0, kBip = 1, kGrp = 2, kTiz = 3 };

// "SKZ", "BIP", "GRP" or "TIZ", for traces and tests.
constexpr const char* DeviceClassName(DeviceClass device_class) {
  switch (device_class) {
    case DeviceClass::kSkz:
      return "SKZ";
    case DeviceClass::kBip:
      return "BIP";
    case DeviceClass::kGrp:
      return "GRP";
    case DeviceClass::kTiz:
      return "TIZ";
  }
  return "?";
}

}  // namespace tarnwick
