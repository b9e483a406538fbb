/*
 * Drives the job's modem port for the loading protocols. Each transmission aborts the write in
 * progress before it starts the next one from a buffer the caller keeps alive. NextCharacter turns
 * a three-way wait (character ready, PortTimer, line off) into true, false, FatalLoadError or a
 * fatal stop. The progress methods rewrite the high-level console line from a remembered column,
 * so RememberProgressPosition must run first or they write from column 0.
 */
#include "dialvane/loader/loading_line.h"

#include <cstdio>

#include "common/fatal.h"
#include "dialvane/loader/loading_errors.h"
#include "dialvane/loader/station_loaders.h"

namespace dialvane {

void LoadingLine::Send(const std::uint8_t* bytes, std::uint32_t count) {
  // An empty send stops the process, so a caller never starts a write of no bytes.
  if (count == 0) common::Fatal("SendToSubscriber() failure #1");
  port().AbortWriting();
  port().WritePort(reinterpret_cast<const char*>(bytes), count);
}

void LoadingLine::SendByte(std::uint8_t byte) {
  // As Send, but the write before it is ended before the byte it may still be sending
  // is overwritten.
  port().AbortWriting();
  single_byte_ = byte;
  port().WritePort(reinterpret_cast<const char*>(&single_byte_), 1);
}

bool LoadingLine::NextCharacter(const char* failure) {
  ModemPort& port = this->port();
  const WaitHandle timer = port.port_timer.Handle();
  // Whichever of the three handles signals first is returned and compared below.
  const WaitHandle ready = port.WaitFor(port.CharacterReady(), timer, port.line.any_off.Handle());
  // Stored on the port, so the outcome of the latest wait can still be read after this returns.
  port.last_wait_result = ready;
  if (ready == port.CharacterReady()) {
    port.ReadPort();
    return true;
  }
  if (ready == timer) return false;
  if (ready == port.line.any_off.Handle()) throw FatalLoadError(LoadingFailure::kLinkDisconnected);
  common::Fatal(failure);
}

int LoadingLine::AnnouncedIn(const CShiftRegister& announcement) {
  // Loaders are tried in index order, so when two announcements both end the register, the lower
  // index wins.
  for (std::size_t index = 0; index < kStationLoaderCount; ++index) {
    if (announcement.EndsWith(LoaderAnnouncement(index))) return static_cast<int>(index);
  }
  return -1;
}

void LoadingLine::CheckAnnouncement(CShiftRegister& announcement, std::uint8_t character) {
  announcement.Push(character);
  const int index = AnnouncedIn(announcement);
  if (index >= 0) throw NewLoaderAnnounced{static_cast<std::size_t>(index)};
}

void LoadingLine::RememberProgressPosition() {
  progress_column_ = port().screen().Column(Console::kHighLevel);
}

void LoadingLine::ShowProgress(std::string_view text) {
  Screen& screen = port().screen();
  screen.SetColumn(Console::kHighLevel, progress_column_);
  screen.ClearToEndOfLine(Console::kHighLevel);
  screen.WriteText(Console::kHighLevel, text);
}

void LoadingLine::ShowProgress(const char* format, unsigned long first, unsigned long second) {
  char text[64];
  // Output longer than 63 characters is cut short. With the segment format, 3 and 10 print as (03)
  // of (0A).
  std::snprintf(text, sizeof text, format, first, second);
  ShowProgress(text);
}

void LoadingLine::EraseProgress() {
  Screen& screen = port().screen();
  screen.SetColumn(Console::kHighLevel, progress_column_);
  screen.ClearToEndOfLine(Console::kHighLevel);
}

}  // namespace dialvane
