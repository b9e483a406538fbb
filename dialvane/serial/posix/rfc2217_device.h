#pragma once
// Rfc2217Device: a serial port on a network serial server (telnet with
// COM-PORT-OPTION), reached as rfc2217://host:port. The protocol lives in
// rfc2217_session.h; this file stands in for the Windows COM port and owns the socket.
//
// Opening connects, sends the client's opening at once and never waits for an
// answer to it, with one exception: telling a busy port from a free one. A server
// whose port another client holds accepts the connection and closes it again (modem-sim
// at once; ser2net after its option offers and the text "Port already in use").
// A free port answers the opening's state masks with a subnegotiation within moments.
// So the open waits up to 200 ms (scaled by DIALVANE_TIME_SCALE) for the first
// subnegotiation from the server, and counts the port as busy when the server closes
// or resets the connection before one came. Nothing is read away meanwhile: the bytes
// are only looked at, and Receive() gets all of them. A server that says nothing for
// the whole grace period is taken as free.
//
// Sending: the device keeps what the socket did not take, escaped, in a buffer of at
// most 64 KiB and takes fewer bytes when it is full. While the server has suspended the
// client's data (FLOWCONTROL-SUSPEND), Send() goes on taking bytes into that buffer but
// nothing of it is written, and WantsWritable() is false unless protocol commands can
// go out ahead of the held data; the FLOWCONTROL-RESUME that ends it arrives through
// Receive(). Keeping them, rather than taking none, leaves the driver with output that
// is merely slow to drain instead of a write it would offer again and again.
//
// Modem lines: reported by the server (NOTIFY-MODEMSTATE) and read in Receive(). If no
// report has come a second (scaled) after connecting, the device asks the server once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "dialvane/serial/port_device.h"
#include "dialvane/serial/rfc2217_session.h"
#include "dialvane/sync/posix/posix_wait_handle.h"

namespace dialvane {

class Rfc2217Device final : public PortDevice {
 public:
  ~Rfc2217Device() override;
  Rfc2217Device(const Rfc2217Device&) = delete;
  Rfc2217Device& operator=(const Rfc2217Device&) = delete;

  WaitHandle ReadyHandle() const override { return ReadableDescriptorHandle(socket_); }
  // The descriptor behind ReadyHandle().
  int Descriptor() const { return socket_; }
  bool Receive(std::vector<std::uint8_t>& data, int& error) override;
  std::vector<LineChange> TakeLineChanges() override { return session_.TakeLineChanges(); }
  bool Send(std::span<const std::uint8_t> bytes, std::size_t& taken, int& error) override;
  bool WantsWritable() const override;
  bool Flush(int& error) override;
  // The caller's bytes still in the device's buffer (the socket's own queue and the
  // server's buffer are beyond what the device can count).
  std::size_t OutputQueued() override;
  ModemStatus Status() override;
  bool NeedsStatusPolling() const override { return false; }
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  void Apply(const PortSettings& settings) override;
  void PurgeOutput() override;
  void PurgeInput() override;

 private:
  friend DeviceOpenResult OpenRfc2217Device(std::string_view address);

  // Takes over `socket`, connected and non-blocking.
  explicit Rfc2217Device(int socket);

  // Sends the opening and waits out the grace period; 0, EBUSY or another errno.
  int Start();
  // Writes what may go out now; false once the line is gone.
  bool WriteQueued();
  void AskForModemStateWhenSilent();

  int socket_;
  rfc2217::ClientSession session_;
  common::SteadyClock::time_point connected_at_;
  bool asked_for_modem_state_ = false;
  int gone_error_ = 0;  // the errno that ended the line; 0 while it is up
};

// Opens `address` (rfc2217://host:port). Failures: a malformed address is kNotFound
// with EINVAL, a host that does not resolve kNotFound with ENXIO, a refused
// connection kNotFound with ECONNREFUSED, a busy port kBusy with EBUSY; anything else
// kOther with its errno.
DeviceOpenResult OpenRfc2217Device(std::string_view address);

}  // namespace dialvane
