#pragma once
// TermiosDevice: a local serial device (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*, a
// pseudo-terminal) as a PortDevice. The device is held exclusively, in raw mode and
// non-blocking; bytes pass untranslated both ways.
//
// It keeps no output buffer of its own: Send hands bytes straight to the tty, whose
// output queue is the buffer. A Send that takes fewer bytes than offered means that
// queue is full; its descriptor becomes writable once it has room, and the driver, which
// polls for that while a write is only partly taken, offers the rest then.
// WantsWritable() is therefore always false and Flush() has nothing to do.
//
// Modem lines are read on request (NeedsStatusPolling). A pseudo-terminal has none:
// its status is unknown, and DTR and RTS changes are quietly dropped.

#include <string>

#include "dialvane/serial/port_device.h"
#include "dialvane/serial/port_settings.h"
#include "dialvane/sync/posix/posix_wait_handle.h"

struct termios;

namespace dialvane {

class TermiosDevice final : public PortDevice {
 public:
  // Lets other programs open the device again and closes it. The line settings stay
  // as they are.
  ~TermiosDevice() override;

  TermiosDevice(const TermiosDevice&) = delete;
  TermiosDevice& operator=(const TermiosDevice&) = delete;

  WaitHandle ReadyHandle() const override { return ReadableDescriptorHandle(descriptor_); }
  // The descriptor behind ReadyHandle().
  int Descriptor() const { return descriptor_; }
  bool Receive(std::vector<std::uint8_t>& data, int& error) override;
  bool Send(std::span<const std::uint8_t> bytes, std::size_t& taken, int& error) override;
  bool WantsWritable() const override { return false; }
  bool Flush(int& error) override;
  std::size_t OutputQueued() override;
  ModemStatus Status() override;
  bool NeedsStatusPolling() const override { return true; }
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  void Apply(const PortSettings& settings) override;
  void PurgeOutput() override;
  void PurgeInput() override;

 private:
  friend DeviceOpenResult OpenTermiosDevice(const std::string& path);

  // Takes over an open, locked descriptor already in raw mode.
  explicit TermiosDevice(int descriptor) : descriptor_(descriptor) {}
  void SetModemLine(int line, bool on);

  const int descriptor_;
  // Set once this device has put the tty in exclusive mode, so that closing undoes
  // only its own.
  bool exclusive_ = false;
};

// Opens `path` for reading and writing as this program's own: a device another
// program holds fails as kBusy, a missing one as kNotFound, anything that is not a
// terminal as kOther with ENOTTY.
DeviceOpenResult OpenTermiosDevice(const std::string& path);

// Writes baud rate, byte format and flow control of `settings` into `attributes`,
// leaving every other field as it was. A baud rate the system has no constant for, or
// a data bit count outside 5..8, keeps the one `attributes` had. One and a half stop
// bits become two, the nearest a tty can express.
void ApplySettingsToTermios(const PortSettings& settings, termios& attributes);

}  // namespace dialvane
