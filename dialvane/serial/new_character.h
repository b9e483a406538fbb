#pragma once
// CNewCharacter: the port's one outstanding one-byte read and the characters it has
// brought. Its event means "a character is ready"; the port thread then takes the
// character with Read(), which also shows it in the low-level console's traffic
// trace, and arms the next read (ReadPort).

#include <cstdint>

#include "dialvane/serial/screen.h"
#include "dialvane/serial/serial_port.h"
#include "dialvane/sync/overlapped.h"

namespace dialvane {

class CNewCharacter : public COverlapped {
 public:
  // Takes the character of the completed read: current becomes previous, the new
  // byte becomes current, and the count of bytes still queued is taken. The event must
  // be signalled.
  void Read(SerialPort& port, Screen& screen);
  // Forgets the read and the characters: used when the port is closed or the modem
  // is initialised again.
  void Clear();

  bool read_pending = false;
  std::uint8_t buffer = 0;  // filled by the pending read
  std::uint32_t transferred = 0;
  IoStart immediate = IoStart::kPending;  // how the read call itself ended
  std::uint8_t current = 0;
  std::uint8_t previous = 0;
  // Received bytes still waiting in the port right after `current` was taken.
  std::uint32_t still_queued = 0;
  // Set after the computer's serial settings changed: what arrives is garbage until
  // the modem echoes the ETX that starts the next low-level command.
  bool skip_until_etx = false;
};

}  // namespace dialvane
