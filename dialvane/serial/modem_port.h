#pragma once
// ModemPort: the port the modem is on, as the port thread and the jobs drive it: the
// open port with its reader, its line events and its timer. It lives on the port thread: only that
// thread reads, writes, configures, selects and waits here. Other threads only set the events it
// waits on.
//
// The primitives follow one rule: a failing system call, or a request the port does
// not take, ends the program with a fixed text; an expected failure (a port that does
// not open, a modem that keeps its lines up) is a result the caller reads, and the job
// that called puts it in the job log or reports it to the monitor.
//
// Every timed operation consumes the characters that arrive meanwhile, so the
// traffic keeps flowing into the low-level console, and every wait also services the
// line-change record, so the line events always show the lines as they are.
//
// With a stop request among its services, every wait and sleep here also watches that
// request and throws JobStopped once it is signalled (see job_stop.h).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "dialvane/serial/new_character.h"
#include "dialvane/serial/port_device.h"
#include "dialvane/serial/screen.h"
#include "dialvane/serial/serial_port.h"
#include "dialvane/sync/event.h"
#include "dialvane/sync/overlapped.h"
#include "dialvane/sync/wait_handle.h"
#include "dialvane/sync/waitable_timer.h"

namespace dialvane {

// The pending wait for a change of the DSR and DCD lines.
class CCommEventRecord : public COverlapped {
 public:
  std::uint32_t mask = 0;
};

// The modem lines as of the last UpdateLineState.
struct LineEvents {
  CEvent dsr_on;
  CEvent dsr_off;
  CEvent rlsd_on;  // carrier detected
  CEvent rlsd_off;
  CEvent both_off;  // DSR and DCD both off
  CEvent any_off;   // DSR or DCD off
};

class ModemPort;

struct ModemPortServices {
  Screen* screen = nullptr;
  // The device or address of a COM number (1 to 256); empty when there is none.
  std::function<std::string(unsigned port_number)> address_of;
  // Keeps the selected COM number for the next start; failures are silent.
  std::function<void(unsigned port_number)> save_port_number;
  // Opens a device or address; OpenDevice when not set.
  std::function<DeviceOpenResult(const std::string& address)> open_device;
  // Signalled when the running job is to end at its next wait (job_stop.h); empty:
  // every job runs to its end.
  WaitHandle stop_jobs;
  // Told on the port thread when a call begins (MarkCallConnected) and when it ends (the
  // hang-up, a stopped job's end, or the port closed under it); optional.
  std::function<void(bool in_call)> call_changed;
};

// The working configuration of the jobs: 115200 bit/s, 8 data bits, no parity, one
// stop bit, RTS raised while the computer can take input.
inline constexpr std::uint32_t kWorkingBaudRate = 115200;

class ModemPort {
 public:
  explicit ModemPort(ModemPortServices services);
  ~ModemPort();

  ModemPort(const ModemPort&) = delete;
  ModemPort& operator=(const ModemPort&) = delete;

  // -- Reading
  // Takes the character of the pending read, if any, and arms the next read.
  void ReadPort();

  // -- Writing
  // Starts writing `length` bytes (0: up to the terminating zero) and returns at
  // once; the write record's event signals completion. The buffer must outlive the
  // write.
  void WritePort(const char* buffer, std::uint32_t length = 0);
  // Ends a pending write and drops the output still queued.
  void AbortWriting();

  // -- Line control
  // Re-arms the line-change record and sets the six line events from the lines.
  void UpdateLineState();
  void SetDTR();
  void ClearDTR();
  // Sets the line and the fixed flow-control rules (CTS flow on, DTR on), then
  // pauses 1001 ms for the modem to settle. `parity` 0..4 none, odd, even, mark,
  // space; `stop_bits` 0 one, 1 one and a half, 2 two; `rts_mode` & 3.
  void ConfigurePort(std::uint32_t baud_rate, std::uint8_t data_bits, std::uint8_t parity,
                     std::uint8_t stop_bits, std::uint8_t rts_mode);
  // DSR output flow control and DSR sensitivity together.
  void SetDsrFlowControl(bool on);

  // -- Timed operations
  void Pause(std::uint32_t milliseconds);
  // Sleeps on the program's clock without consuming characters (the modem's
  // initialisation reads the port itself).
  void Sleep(std::uint32_t milliseconds);
  // Hangs up by dropping DTR for 100 ms, then waits up to 5000 ms for DSR and DCD to
  // drop: hang_up_result is 1 if they did, 0 if not. A call that was up ends here.
  void AbortCall();
  // Consumes, within 5000 ms, as many characters as were still queued at the last
  // read: discard_result is 1 if it did, 0 if not.
  void DiscardInput();

  // -- Waits over the line-change record and the given objects, in that order; a
  // line change runs UpdateLineState and the wait goes on. Answers the object.
  WaitHandle WaitFor(WaitHandle a, WaitHandle b);
  WaitHandle WaitFor(WaitHandle a, WaitHandle b, WaitHandle c);
  WaitHandle WaitFor(WaitHandle a, WaitHandle b, WaitHandle c, WaitHandle d);
  // A wait over `handles` alone, for a job that makes requests of its own on the
  // port: answers the index of the object that ended it, as dialvane::WaitFor does.
  std::size_t WaitForJob(std::initializer_list<WaitHandle> handles);

  // -- A stopped job (job_stop.h)
  // Ends every pending request of the open port (the reader, the line watch, a job's
  // own requests) and drops DTR, so that a call in progress is hung up: the port is
  // left idle, as IdleForInit leaves it. Failures are passed over: the program is
  // ending, and a port whose line is gone has nothing left to end.
  void EndStoppedJob();

  // -- Port selection. Selecting a port and initialising the modem on it are two
  // steps: the modem jobs run the modem initialisation between them (see
  // dialvane/modem/port_jobs.h).
  // Remembers `index` (COM number - 1) and keeps its number for the next start, closes
  // the open port and opens the new one with its reader and line watch idle. Answers
  // why a port did not open (the device of the result is always taken).
  DeviceOpenResult OpenPort(std::uint8_t index);
  // Ends every pending request of the selected port, so that its reader and line
  // watch are idle; false when no port is selected.
  bool IdleForInit();
  // Sets the working configuration and arms the line watch and the reader: how a port
  // starts when no modem initialisation runs on it.
  void StartWorking();

  bool PortSelected() const { return port_ != nullptr; }

  // -- The call, as the driver knows it: up from the moment the dial's wait took the
  // modem's CONNECT until the next hang-up.
  void MarkCallConnected();
  bool InCall() const { return in_call_; }
  // Any thread: sets or clears DTR on the open port (the low-level console's "Abort
  // CALL" drops it while a job may be using the port). Whether the line was set, or
  // nothing when no port is open.
  std::optional<bool> SetDtrFromAnyThread(bool on);
  // The open port; only while PortSelected().
  SerialPort& port() { return *port_; }
  Screen& screen() { return *services_.screen; }
  WaitHandle CharacterReady() const { return new_character.Handle(); }

  std::uint8_t port_index = 0;  // COM number - 1
  COverlapped write_record;
  std::uint32_t written_count = 0;
  CCommEventRecord comm_event;
  CNewCharacter new_character;
  LineEvents line;
  CWaitableTimer port_timer;
  WaitHandle last_wait_result;
  std::uint8_t hang_up_result = 0;
  std::uint8_t discard_result = 0;

 private:
  WaitHandle WaitServicingLines(std::initializer_list<WaitHandle> handles, const char* failure);
  DeviceOpenResult OpenSelectedPort();
  void EndCall();

  ModemPortServices services_;
  CWaitableTimer sleep_timer_;  // Sleep's, apart from the jobs' PortTimer
  // Held by the port thread while it replaces the port, and by another thread while it
  // sets DTR on it.
  std::mutex port_change_;
  std::unique_ptr<SerialPort> port_;
  bool in_call_ = false;
};

}  // namespace dialvane
