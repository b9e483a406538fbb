#pragma once
// The modem's serial line as a pseudo-terminal: the computer opens `path`, a symbolic
// link to the pty's terminal side, as it would open a local serial device. A pty has
// no modem lines and no rate, so only bytes pass, both ways; SetSignals() is ignored.
//
// The line keeps the terminal side open itself. Without that, the pty's master side
// reads EIO (and polls as hung up) whenever no computer has the device open, e.g.
// between a computer closing it and opening it again. The price: what the modem sends
// while no computer has the device open waits in the pty for the next one to read.

#include <string>
#include <string_view>

#include "tools/modem-sim/event_loop.h"
#include "tools/modem-sim/fd_writer.h"
#include "tools/modem-sim/line.h"
#include "tools/modem-sim/output_queue.h"
#include "tools/modem-sim/unique_fd.h"

namespace modemsim {

class PtyLine : public Line {
 public:
  // Creates the pty, puts its terminal side in raw mode and makes `path` a symbolic
  // link to it, replacing a symbolic link already there. Throws std::runtime_error,
  // naming the path, when `path` exists as anything else or a step fails. When the
  // loop runs, the listener hears that a computer is attached, with the line's
  // format and control, which never change.
  PtyLine(EventLoop& loop, LineListener& listener, std::string path);
  // Removes the link, unless it no longer points at this pty.
  ~PtyLine() override;
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  const std::string& path() const { return path_; }
  // The terminal device the link points at, e.g. /dev/pts/3.
  const std::string& device() const { return device_; }

  void SendToComputer(std::string_view bytes) override;
  void SetSignals(const ModemSignals&) override {}
  // A pty has no connection to close: says so on standard error and keeps going.
  void Disconnect() override;

 private:
  void ReadComputer();
  void Link();

  EventLoop& loop_;
  LineListener& listener_;
  const std::string path_;
  std::string device_;
  UniqueFd master_;
  UniqueFd terminal_;  // held open; see above
  bool linked_ = false;
  OutputQueue output_;
  FdWriter writer_;
  EventLoop::TimerId attach_timer_ = 0;
};

}  // namespace modemsim
