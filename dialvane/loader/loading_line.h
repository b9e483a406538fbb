#pragma once
// LoadingLine: the "Load to" job's line to the station's resident loader, as both
// loading protocols use it: every transmission (SendToSubscriber), the wait for the
// next character, the recognition of a loader's announcement, and the progress texts
// shown in place on the high-level console (they do not enter the job log).

#include <cstdint>
#include <string_view>

#include "dialvane/core/job_context.h"
#include "dialvane/modem/shift_register.h"
#include "dialvane/serial/modem_port.h"

namespace dialvane {

class LoadingLine {
 public:
  explicit LoadingLine(JobContext& job) : job_(job) {}

  LoadingLine(const LoadingLine&) = delete;
  LoadingLine& operator=(const LoadingLine&) = delete;

  JobContext& job() { return job_; }
  ModemPort& port() { return job_.port(); }

  // SendToSubscriber: ends the write before it, dropping what it had not sent, and
  // starts writing `count` bytes, which must stay valid until the next transmission
  // or the end of the load. A count of 0 is fatal.
  void Send(const std::uint8_t* bytes, std::uint32_t count);
  void Send(std::string_view text) {
    Send(reinterpret_cast<const std::uint8_t*>(text.data()),
         static_cast<std::uint32_t>(text.size()));
  }
  // Sends one byte, kept here while it is written.
  void SendByte(std::uint8_t byte);

  // Waits for the next character under PortTimer, as the caller armed it. True: the
  // character has been taken (last_character()); false: the timer fired. The line
  // going down (DSR or DCD off) is FatalLoadError "link disconnected"; any other
  // wait result is fatal with `failure`.
  bool NextCharacter(const char* failure);
  // The last character received from the station.
  std::uint8_t last_character() { return port().new_character.current; }

  // Pushes `character` into `announcement` (a register of kLongestAnnouncement
  // bytes); when the register then ends with a station loader's announcement, throws
  // NewLoaderAnnounced with its index.
  static void CheckAnnouncement(CShiftRegister& announcement, std::uint8_t character);
  // The loader whose announcement the register ends with, or -1.
  static int AnnouncedIn(const CShiftRegister& announcement);

  // The progress texts: the high-level console's column is remembered, and each text
  // is written there after erasing to the end of the line.
  void RememberProgressPosition();
  void ShowProgress(std::string_view text);
  void ShowProgress(const char* format, unsigned long first, unsigned long second);
  void EraseProgress();

 private:
  JobContext& job_;
  std::uint32_t progress_column_ = 0;
  std::uint8_t single_byte_ = 0;
};

}  // namespace dialvane
