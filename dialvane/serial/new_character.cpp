#include "dialvane/serial/new_character.h"

#include "common/fatal.h"
#include "dialvane/serial/traffic_trace.h"

namespace dialvane {
namespace {

constexpr std::uint8_t kEtx = 0x03;

}  // namespace

void CNewCharacter::Read(SerialPort& port, Screen& screen) {
  if (!Test()) common::Fatal("Unexpected <CNewCharacter::Read()> call");
  if (immediate != IoStart::kCompleted) {
    if (!port.GetResult(*this, transferred)) common::Fatal("ReadPort() failure #2");
  }
  if (transferred != 1) common::Fatal("ReadPort() failure #3");
  previous = current;
  current = buffer;
  if (!port.ClearError(still_queued)) common::Fatal("ClearCommError() failure");
  if (skip_until_etx) {
    if (current != kEtx) return;
    skip_until_etx = false;
  }
  TraceCharacter(screen, current, previous);
}

void CNewCharacter::Clear() {
  read_pending = false;
  skip_until_etx = false;
  previous = 0;
  still_queued = 0;
  Reset();
}

}  // namespace dialvane
