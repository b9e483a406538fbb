/*
 * Carries out one item of the low-level console on the port thread. A given text is written to the
 * port, and a pending write gets up to kLowLevelWriteLimitMs. A null item with a setting id
 * changes one of the computer's own serial settings and then sends the identity query through the
 * same write path. Setting ids map onto three tables (baud rates, byte formats, flow modes) by
 * subtraction. While a write is pending, arriving characters keep being read. The status indicator
 * shows the outcome, and the return value is 1 when the item was done and 0 when not.
 */
#include "dialvane/serial/low_level_processor.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "common/fatal.h"

namespace dialvane {
namespace {

// The first and last ids of the serial-setting items.
constexpr std::uint16_t kFirstSettingId = 121;
// Ids 121 to 130 pick a baud rate, 131 to 142 a byte format and 143 to 148 a flow mode, 28 items
// in all.
constexpr std::uint16_t kLastSettingId = 148;

// Sent after a settings change: the modem echoes the ETX, which ends the skipping of
// the garbage that came while the two sides disagreed, and names itself.
constexpr char kIdentityQuery[] =
    "\x03"
    "AT+CGMI\r";

void ShowStatus(Screen& screen, const StatusIndicatorState& state) {
  screen.SetText(kLowLevelStatus, state.text);
  screen.SetColours(kLowLevelStatus, state.text_colour, state.background);
}

// One row per parity and stop-bit choice, with the letter and digit that name it in the operator's
// message.
struct ByteFormat {
  Parity parity;
  StopBits stop_bits;
  char letter;
  char stop_digit;
};
// Ids 131 to 136 use these rows with 7 data bits, and ids 137 to 142 use the same rows with 8.
constexpr std::array<ByteFormat, 6> kByteFormats{{
    {Parity::kNone, StopBits::kOne, 'N', '1'},
    {Parity::kOdd, StopBits::kOne, 'O', '1'},
    {Parity::kEven, StopBits::kOne, 'E', '1'},
    {Parity::kMark, StopBits::kOne, 'M', '1'},
    {Parity::kSpace, StopBits::kOne, 'S', '1'},
    {Parity::kNone, StopBits::kTwo, 'N', '2'},
}};

// Indexed by id - 121: id 121 is 300 baud and id 130 is 115200.
constexpr std::array<std::uint32_t, 10> kBaudRates{300,  600,   1200,  2400,  4800,
                                                   9600, 19200, 38400, 57600, 115200};

struct FlowMode {
  RtsControl rts;
  bool cts_flow;
  const char* text;
};
// Indexed by id - 143, in pairs per RTS mode, with CTS ignored before CTS in use.
constexpr std::array<FlowMode, 6> kFlowModes{{
    {RtsControl::kOff, false, "flow control mode is set to ( RTS = 0 / CTS ignored )."},
    {RtsControl::kOff, true, "flow control mode is set to ( RTS = 0 / CTS in use )."},
    {RtsControl::kOn, false, "flow control mode is set to ( RTS = 1 / CTS ignored )."},
    {RtsControl::kOn, true, "flow control mode is set to ( RTS = 1 / CTS in use )."},
    {RtsControl::kHandshake, false,
     "flow control mode is set to ( RTS = readiness / CTS ignored )."},
    {RtsControl::kHandshake, true, "flow control mode is set to ( RTS = readiness / CTS in use )."},
}};

// Changes `settings` as item `id` says and answers the text that tells the operator.
std::string ChangeSetting(std::uint16_t id, PortSettings& settings) {
  char text[80];
  // The id ranges are tested in rising order; the caller passes only ids 121 to 148.
  if (id <= 130) {
    settings.baud_rate = kBaudRates[id - 121];
    std::snprintf(text, sizeof text, "baud rate is set to %u.", settings.baud_rate);
  } else if (id <= 142) {
    // (id - 131) % 6 picks the same row for both data widths. Id 139 gives 8 data bits and row 2,
    // which prints 8E1.
    const bool eight = id >= 137;
    const ByteFormat& format = kByteFormats[(id - 131) % 6];
    settings.data_bits = eight ? 8 : 7;
    settings.parity = format.parity;
    settings.stop_bits = format.stop_bits;
    std::snprintf(text, sizeof text, "byte format is set to %c%c%c.", eight ? '8' : '7',
                  format.letter, format.stop_digit);
  } else {
    const FlowMode& mode = kFlowModes[id - 143];
    settings.rts_control = mode.rts;
    settings.cts_output_flow = mode.cts_flow;
    // The flow text is fixed, so it is returned without formatting.
    return mode.text;
  }
  return text;
}

// Returns 1 after a complete write and 0 after a timeout; a short write or a failed result ends
// the program.
std::uint16_t WriteText(ModemPort& port, const char* text) {
  Screen& screen = port.screen();
  const auto length = static_cast<std::uint32_t>(std::strlen(text));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text), length);
  COverlapped record;
  std::uint32_t written = 0;
  // The write either finishes at once, fails, or stays pending for the wait below.
  switch (port.port().Write(record, bytes)) {
    case IoStart::kCompleted:
      port.port().GetResult(record, written);
      if (written != length) common::Fatal("WritePort() in LowLevelProcessor() failure #1");
      ShowStatus(screen, kStatusWritten);
      return 1;
    case IoStart::kFailed:
      common::Fatal("WritePort() in LowLevelProcessor() failure #2");
    case IoStart::kPending:
      break;
  }
  ShowStatus(screen, kStatusWritePending);
  // Only a pending write starts the time limit.
  port.port_timer.Start(kLowLevelWriteLimitMs);
  for (;;) {
    const WaitHandle ready =
        port.WaitFor(port.CharacterReady(), record.Handle(), port.port_timer.Handle());
    // Characters that arrive during the write are read, so the modem's answer keeps reaching the
    // reader and its trace.
    if (ready == port.CharacterReady()) {
      port.ReadPort();
    } else if (ready == record.Handle()) {
      if (!port.port().GetResult(record, written)) {
        common::Fatal("WritePort() in LowLevelProcessor() failure #3");
      }
      if (written != length) common::Fatal("WritePort() in LowLevelProcessor() failure #4");
      ShowStatus(screen, kStatusWritten);
      return 1;
    } else if (ready == port.port_timer.Handle()) {
      // A timed-out write is aborted and its queued bytes are cleared, so they are not sent later.
      if (!port.port().Purge(kPurgeTxAbort | kPurgeTxClear)) {
        common::Fatal("PurgeComm() in LowLevelProcessor() failure #1");
      }
      ShowStatus(screen, kStatusTimedOut);
      return 0;
    } else {
      common::Fatal("Wait_For() in LowLevelProcessor() failure");
    }
  }
}

// Reads the current settings, changes the one item, writes them back, and then sends the identity
// query.
std::uint16_t ApplySetting(ModemPort& port, std::uint16_t id) {
  Screen& screen = port.screen();
  screen.WriteText(Console::kLowLevel, "\n\n\n!!!!!!!!  PC ");
  PortSettings settings;
  if (!port.port().GetSettings(settings)) common::Fatal("GetCommState( HPort, &PortDCB ) failure");
  screen.WriteText(Console::kLowLevel, ChangeSetting(id, settings));
  if (!port.port().SetSettings(settings)) common::Fatal("SetCommState( HPort, &PortDCB ) failure");
  // Set before the query is written, so that bytes received while the two sides disagreed are
  // skipped up to the echoed ETX.
  port.new_character.skip_until_etx = true;
  return WriteText(port, kIdentityQuery);
}

}  // namespace

std::uint16_t LowLevelProcessor(ModemPort& port, const char* text, MessageWindow* /*reply*/,
                                std::uint8_t /*source*/, std::uint16_t id) {
  // With no port open, nothing is written and the indicator shows PORT CLOSED.
  if (!port.PortSelected()) {
    ShowStatus(port.screen(), kStatusPortClosed);
    return 0;
  }
  // A text takes priority; the id matters only for null items.
  if (text != nullptr) return WriteText(port, text);
  // Id 0 is the pause item, and reaching this point is its whole effect.
  if (id == 0) return 1;
  // Only the console posts null items, and only with these ids.
  if (id < kFirstSettingId || id > kLastSettingId) return 0;
  return ApplySetting(port, id);
}

}  // namespace dialvane
