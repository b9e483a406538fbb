#pragma once
// CNewCharacter: the port's reader and the characters it has brought. Its event means
// "a character is ready"; the port thread then takes the character with Read(), which
// also shows it in the low-level console's traffic trace, and arms the next read
// (ReadPort).
//
// The jobs take one character at a time, but the reader asks the port for everything
// that has arrived in one request and keeps it in `buffer`. While characters are left
// there, the next one is ready: the event stays signalled, and taking a character
// needs neither a request nor a system call. Only when the buffer is empty is a read
// outstanding at the port.

#include <array>
#include <cstddef>
#include <cstdint>

#include "dialvane/serial/screen.h"
#include "dialvane/serial/serial_port.h"
#include "dialvane/sync/overlapped.h"

namespace dialvane {

// How many received bytes one read may bring.
inline constexpr std::size_t kReaderBufferSize = 4096;

class CNewCharacter : public COverlapped {
 public:
  // Takes the next character: from the buffer while it holds any, otherwise from the
  // read that has completed, which fills the buffer. Current becomes previous, the new
  // byte becomes current, and the count of bytes still queued is taken. The event must
  // be signalled.
  void Read(SerialPort& port, Screen& screen);
  // Forgets the read, the characters buffered and the characters taken: used when the
  // port is closed or the modem is initialised again.
  void Clear();
  // True while characters brought by the last read wait in the buffer; the event is
  // then signalled.
  bool HoldsCharacters() const { return next < end; }

  bool read_pending = false;
  // Filled by the outstanding read; buffer[next, end) are the characters not taken yet.
  std::array<std::uint8_t, kReaderBufferSize> buffer{};
  std::size_t next = 0;
  std::size_t end = 0;
  std::uint32_t transferred = 0;
  IoStart immediate = IoStart::kPending;  // how the read call itself ended
  std::uint8_t current = 0;
  std::uint8_t previous = 0;
  // Received bytes still waiting, in the buffer and in the port, right after `current`
  // was taken.
  std::uint32_t still_queued = 0;
  // Set after the computer's serial settings changed: what arrives is garbage until
  // the modem echoes the ETX that starts the next low-level command.
  bool skip_until_etx = false;
};

}  // namespace dialvane
