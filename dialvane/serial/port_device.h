#pragma once
// PortDevice: what a serial port backend gives the port driver. The driver (see
// serial_port.h) keeps the queues, the outstanding requests and the flow control;
// a device only moves bytes and line states between the driver and the line: a local
// tty through termios, or a network serial server through RFC 2217.
//
// Every call comes from the driver's own thread, or from another thread while that
// thread is kept out by the driver's lock, so a device needs no locking of its own.
// No call blocks: a device that cannot take or give bytes right now says so, and the
// driver waits on ReadyHandle() until it can.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dialvane/serial/port_settings.h"
#include "dialvane/sync/wait_handle.h"

namespace dialvane {

class PortDevice {
 public:
  virtual ~PortDevice() = default;

  // What the driver waits on: for reading always, for writing while WantsWritable().
  // It stays the same for the device's life.
  virtual WaitHandle ReadyHandle() const = 0;

  // Called when ReadyHandle() is readable or reports a hang-up or error. Appends the
  // data bytes received from the line to `data` (protocol bytes are consumed here) and
  // takes note of line-state reports. False when the line is gone for good: the
  // device file failed or the server closed the connection; `error` then holds the
  // errno that says why (EPIPE for a connection closed in order).
  virtual bool Receive(std::vector<std::uint8_t>& data, int& error) = 0;

  // Where the reported lines changed among the bytes of the last Receive(): the index in
  // its `data` before which the change came, and the lines from there on, in order. A
  // byte that came before a DSR drop was received while DSR was on. Devices that learn
  // line changes by polling have none to give.
  virtual std::vector<LineChange> TakeLineChanges() { return {}; }

  // Offers bytes for the line; answers how many were taken, which may be fewer than
  // offered (0 when the device holds as much as it should). Bytes taken are the
  // device's to deliver. False with `error` set when the line is gone.
  virtual bool Send(std::span<const std::uint8_t> bytes, std::size_t& taken, int& error) = 0;
  // True while the device holds taken bytes that wait for ReadyHandle() to become
  // writable; the driver then calls Flush() when it is.
  virtual bool WantsWritable() const = 0;
  virtual bool Flush(int& error) = 0;
  // Bytes taken by Send that have not left the computer yet, as far as the device
  // can tell (its own buffer, and the tty's output queue where there is one). A write
  // is complete when this reaches 0.
  virtual std::size_t OutputQueued() = 0;

  // The modem lines as last read or reported.
  virtual ModemStatus Status() = 0;
  // True when line changes are only seen by asking Status() again (a local tty);
  // false when they arrive as reports through Receive() (a network server).
  virtual bool NeedsStatusPolling() const = 0;

  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;
  // Applies baud rate, byte format and the hardware flow control the device can do
  // itself. Fields the device cannot carry are ignored here; the driver keeps them.
  virtual void Apply(const PortSettings& settings) = 0;
  // Throws away bytes still waiting to be sent / received inside the device (and on
  // its far side where the protocol allows).
  virtual void PurgeOutput() = 0;
  virtual void PurgeInput() = 0;
};

// Why a port could not be opened. `error` is the system's code (errno) in every case.
enum class OpenFailure { kNone, kNotFound, kBusy, kOther };

struct DeviceOpenResult {
  std::unique_ptr<PortDevice> device;
  OpenFailure failure = OpenFailure::kNone;
  int error = 0;
  // For the operator, when the open failed: what was opened (a device path, an
  // rfc2217:// address, or "COMn" when the number leads nowhere) and why it failed, in
  // the system's words and with a hint where one helps ("Permission denied (is the
  // user in the dialout group?)").
  std::string address{};
  std::string reason{};
};

}  // namespace dialvane
