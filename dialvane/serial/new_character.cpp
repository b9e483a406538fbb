/*
 * Takes received characters one at a time. Read refills buffer[next, end) from the completed read
 * only when the buffer is empty, then takes one byte and counts what is still waiting. Clear
 * forgets all of it and resets the event.
 */
#include "dialvane/serial/new_character.h"

#include "common/fatal.h"
#include "dialvane/serial/traffic_trace.h"

namespace dialvane {
namespace {

constexpr std::uint8_t kEtx = 0x03;

}  // namespace

void CNewCharacter::Read(SerialPort& port, Screen& screen) {
  if (!HoldsCharacters()) {
    if (!Test()) common::Fatal("Unexpected <CNewCharacter::Read()> call");
    if (immediate != IoStart::kCompleted) {
      if (!port.GetResult(*this, transferred)) common::Fatal("ReadPort() failure #2");
    }
    if (transferred == 0 || transferred > buffer.size()) common::Fatal("ReadPort() failure #3");
    next = 0;
    end = transferred;
  }
  previous = current;
  current = buffer[next++];
  if (!port.ClearError(still_queued)) common::Fatal("ClearCommError() failure");
  // The port's count leaves out what the last read already brought, so the bytes still in the
  // buffer are added: with 10 read and 3 taken, next is 3, end is 10, and 7 are added.
  still_queued += static_cast<std::uint32_t>(end - next);
  if (skip_until_etx) {
    if (current != kEtx) return;
    skip_until_etx = false;
  }
  TraceCharacter(screen, current, previous);
}

void CNewCharacter::Clear() {
  read_pending = false;
  next = 0;
  end = 0;
  skip_until_etx = false;
  previous = 0;
  still_queued = 0;
  Reset();
}

}  // namespace dialvane
