#pragma once
// SerialPort: an open serial port as the port layer drives it, with the request
// model of an overlapped serial driver. A read, a write or a wait for a line change is
// started with a COverlapped record and either completes at once or stays pending;
// a pending request completes later on the port's own thread, which then signals the
// record's event, so the port thread waits for it with WaitFor among its other
// objects. The result is then fetched, without waiting, with GetResult.
//
// The port's thread stands in for the serial driver: it moves bytes between the
// device (a PortDevice: termios or RFC 2217) and an input queue, feeds pending writes
// to the device while flow control allows, and watches the modem lines. Output flow
// control by CTS and DSR and input sensitivity to DSR are done here, the same way for
// every device.
//
// A port whose line is gone (device removed, server closed the connection) fails
// every later request; the port layer treats that like any failing system call.
//
// Thread use: the port thread calls everything; GetModemStatus, SetDtr and
// GetSettings/SetSettings may also come from another thread (the low-level
// console's hang-up button drops DTR from the UI thread).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "dialvane/serial/device_waiter.h"
#include "dialvane/serial/port_device.h"
#include "dialvane/serial/port_settings.h"
#include "dialvane/sync/overlapped.h"

namespace dialvane {

// The line changes a wait for a line event can report.
inline constexpr std::uint32_t kEvCts = 0x0008;
inline constexpr std::uint32_t kEvDsr = 0x0010;
inline constexpr std::uint32_t kEvRlsd = 0x0020;
inline constexpr std::uint32_t kEvRing = 0x0100;

// What Purge throws away.
inline constexpr std::uint32_t kPurgeTxAbort = 0x0001;  // end pending writes
inline constexpr std::uint32_t kPurgeRxAbort = 0x0002;  // end pending reads
inline constexpr std::uint32_t kPurgeTxClear = 0x0004;  // drop queued output
inline constexpr std::uint32_t kPurgeRxClear = 0x0008;  // drop queued input

enum class IoStart {
  kCompleted,  // done now, within the call; the record's event is not signalled
  kPending,    // the record's event is signalled when it completes
  kFailed,     // not started: the line is gone
};

class SerialPort {
 public:
  explicit SerialPort(std::unique_ptr<PortDevice> device);
  // Ends the port's thread and closes the device. Requests still pending are
  // dropped: their records must not be waited on any more.
  ~SerialPort();

  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Takes one received byte into `*byte`. Completes at once when a byte is queued;
  // otherwise `*byte` is filled when one arrives, and must stay valid until then.
  IoStart Read(COverlapped& request, std::uint8_t* byte);
  // Takes as many received bytes as are queued and fit into `buffer`, in order, with
  // one request. Completes at once when any are queued; otherwise it completes as soon
  // as some arrive, with all that have arrived by then, and `buffer` must stay valid
  // until then. The transferred count says how many came (never 0). An empty buffer is
  // not taken.
  IoStart ReadSome(COverlapped& request, std::span<std::uint8_t> buffer);
  // True while the request last made with `request` is outstanding: its completion has
  // not signalled the record yet. Takes no lock and makes no system call, so that a
  // reader can ask it once per character.
  bool Pending(const COverlapped& request) const;
  // Sends `bytes`, which must stay valid until the write completes or is purged. It
  // completes when every byte has left the computer. Writes are sent in order.
  IoStart Write(COverlapped& request, std::span<const std::uint8_t> bytes);
  // Waits for a change of one of the lines in the line mask. Changes since the mask was
  // last set and not yet reported complete it at once.
  IoStart WaitLineEvent(COverlapped& request, std::uint32_t* events);
  // Sets the lines whose changes are reported. Any mask change ends a pending line
  // wait with no events and forgets unreported changes.
  bool SetLineMask(std::uint32_t mask);

  // The outcome of the last request made with `request`, without waiting: false while
  // it is still pending, or when it failed or was cancelled. `transferred` is the byte
  // count moved. Once it has found the request ended (or CancelIo or Purge has ended
  // it), the port no longer touches the record: it may be destroyed.
  bool GetResult(COverlapped& request, std::uint32_t& transferred);
  // Ends every pending request as cancelled, signalling their records.
  bool CancelIo();
  // kPurge* flags: aborted requests end as cancelled, signalling their records.
  bool Purge(std::uint32_t flags);
  // How many received bytes wait in the input queue. Takes no lock.
  bool ClearError(std::uint32_t& input_queued);
  bool GetModemStatus(ModemStatus& status);
  bool SetDtr(bool on);
  bool GetSettings(PortSettings& settings);
  bool SetSettings(const PortSettings& settings);

 private:
  struct PendingRead {
    COverlapped* request;
    std::span<std::uint8_t> buffer;
  };
  struct PendingWrite {
    COverlapped* request;
    std::span<const std::uint8_t> bytes;
    std::size_t taken;  // bytes handed to the device so far
  };

  void Run();
  void WakeLocked();
  // Moves whatever can move now: input to pending reads, pending writes to the
  // device, line changes to the line wait. Called with the lock held.
  void PumpLocked();
  void PumpWritesLocked();
  // Adds received_[from, to) to the input queue unless the lines say to drop it.
  void TakeReceivedLocked(std::size_t from, std::size_t to, const ModemStatus& lines);
  // Moves the oldest queued bytes into `buffer`, as many as fit; answers how many.
  std::size_t TakeInputLocked(std::span<std::uint8_t> buffer);
  bool WantsWritableLocked() const;
  void NoteLineStateLocked();
  void FailLineLocked(int error);
  bool OutputHeldLocked() const;
  void CompleteLocked(COverlapped& request, std::uint32_t transferred, bool signal);
  // Waits until the port's thread has signalled what it completed in its last turn, so
  // that a late signal cannot land on a record that is being started again.
  void AwaitSignalsLocked() const;
  void CancelLocked(COverlapped& request);
  void CancelWritesLocked();
  void CancelReadsLocked();
  void CancelLineWaitLocked();
  int PollTimeoutMsLocked() const;

  std::mutex mutex_;
  std::unique_ptr<PortDevice> device_;
  DeviceWaiter waiter_;
  bool stopping_ = false;
  // Changed under the lock; also read without it by ClearError.
  std::atomic<bool> line_gone_ = false;
  int line_error_ = 0;

  PortSettings settings_;
  ModemStatus status_;
  std::deque<std::uint8_t> input_;
  std::atomic<std::uint32_t> input_size_ = 0;  // input_.size(), for ClearError
  std::deque<PendingRead> reads_;
  std::deque<PendingWrite> writes_;

  std::uint32_t line_mask_ = 0;
  std::uint32_t unreported_events_ = 0;
  COverlapped* line_wait_ = nullptr;
  std::uint32_t* line_wait_events_ = nullptr;
  // The request being started by the calling thread: it completes without a signal.
  const COverlapped* starting_ = nullptr;

  std::vector<std::uint8_t> received_;  // the thread's receive buffer, kept to reuse
  // The requests the port's thread completes in a turn are signalled once it has let go
  // of the lock: a waiter woken earlier would find the lock still held and sleep on it,
  // a second wake-up for every chunk of input. Until the signals are out, `signalling_`
  // holds back whoever starts a request again (AwaitSignalsLocked).
  bool signal_after_turn_ = false;
  std::vector<COverlapped*> completed_;
  std::atomic<bool> signalling_ = false;
  std::thread thread_;
};

// How large the input queue may grow before the port stops taking bytes from the
// device; the device and the line then hold the rest back, so nothing is lost.
inline constexpr std::size_t kInputQueueLimit = 64 * 1024;

}  // namespace dialvane
