/*
 * Drives one serial port for the modem jobs: overlapped reads and writes, tracking of the DSR and
 * carrier lines, hang-up, draining of input, and opening or replacing the device. Every job wait
 * goes through WaitFor, which places the line-change record among the handles and, when a stop
 * handle is set, the stop request first. Line changes are therefore serviced inside the wait, and
 * a stop throws JobStopped. The reader new_character keeps one read outstanding, and ReadPort must
 * be called after each character event to take the result and post the next read. port_ is swapped
 * only under port_change_, so SetDtrFromAnyThread can run on other threads.
 */
#include "dialvane/serial/modem_port.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <span>

#include "common/clock.h"
#include "common/fatal.h"
#include "dialvane/serial/job_stop.h"
#include "dialvane/serial/open_device.h"
#include "dialvane/sync/wait_for.h"

namespace dialvane {

// Without an injected opener, OpenDevice is used.
ModemPort::ModemPort(ModemPortServices services) : services_(std::move(services)) {
  if (!services_.open_device) services_.open_device = OpenDevice;
}

ModemPort::~ModemPort() = default;

// Collects the outstanding read first, then posts another unless characters are still held.
void ModemPort::ReadPort() {
  if (new_character.read_pending) new_character.Read(*port_, screen());
  // The next character is already here: the event stays signalled for it.
  if (new_character.HoldsCharacters()) return;
  const IoStart start =
      port_ ? port_->ReadSome(new_character, new_character.buffer) : IoStart::kFailed;
  // immediate records whether this read finished at once or is pending.
  new_character.immediate = start;
  switch (start) {
    case IoStart::kCompleted:
      port_->GetResult(new_character, new_character.transferred);
      // A read that completes at once is not waited on, so its event is set by hand and the
      // character wait still fires.
      new_character.Set();
      break;
    case IoStart::kPending:
      break;
    case IoStart::kFailed:
      common::Fatal("ReadPort() failure #1");
  }
  // Marks the read as outstanding in every case, so the next call collects it first.
  new_character.read_pending = true;
}

void ModemPort::WritePort(const char* buffer, std::uint32_t length) {
  // A length of 0 takes the length from the terminating zero: WritePort("AT\r", 0) sends 3 bytes.
  if (length == 0) length = static_cast<std::uint32_t>(std::strlen(buffer));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(buffer), length);
  const IoStart start = port_ ? port_->Write(write_record, bytes) : IoStart::kFailed;
  switch (start) {
    case IoStart::kCompleted:
      port_->GetResult(write_record, written_count);
      if (written_count != length) common::Fatal("WritePort( immediate ) is funny");
      // Setting write_record lets waiters on the write see an immediate completion the same way as
      // a pending one.
      write_record.Set();
      break;
    case IoStart::kPending:
      break;
    case IoStart::kFailed:
      common::Fatal("WritePort() failure");
  }
}

void ModemPort::AbortWriting() {
  if (!port_ || !port_->Purge(kPurgeTxAbort | kPurgeTxClear)) {
    common::Fatal("PurgeComm() in AbortWriting() failure");
  }
}

// The mask goes to 0 and then to DSR and carrier changes, and a new line-event wait is posted on
// comm_event.
void ModemPort::UpdateLineState() {
  if (!port_ || !port_->SetLineMask(0)) common::Fatal("SetCommMask(0) failure");
  if (!port_->SetLineMask(kEvDsr | kEvRlsd)) {
    common::Fatal("SetCommMask( EV_DSR|EV_RLSD ) failure");
  }
  switch (port_->WaitLineEvent(comm_event, &comm_event.mask)) {
    case IoStart::kCompleted:
      comm_event.Set();
      break;
    case IoStart::kPending:
      break;
    case IoStart::kFailed:
      common::Fatal("WaitCommEvent() failure");
  }
  // Each line gets an on and an off event, set from the status, so waits can target either edge.
  ModemStatus status;
  if (!port_->GetModemStatus(status)) common::Fatal("GetCommModemStatus() failure");
  if (status.dsr) {
    line.dsr_on.Set();
    line.dsr_off.Reset();
  } else {
    line.dsr_off.Set();
    line.dsr_on.Reset();
  }
  if (!port_->GetModemStatus(status)) common::Fatal("GetCommModemStatus() failure");
  if (status.dcd) {
    line.rlsd_on.Set();
    line.rlsd_off.Reset();
  } else {
    line.rlsd_off.Set();
    line.rlsd_on.Reset();
  }
  // both_off (DSR and carrier both down) is what AbortCall waits for; any_off is set when either
  // one is down.
  const bool dsr_off = line.dsr_off.Test();
  const bool rlsd_off = line.rlsd_off.Test();
  if (dsr_off && rlsd_off) {
    line.both_off.Set();
  } else {
    line.both_off.Reset();
  }
  if (dsr_off || rlsd_off) {
    line.any_off.Set();
  } else {
    line.any_off.Reset();
  }
}

void ModemPort::SetDTR() {
  if (!port_ || !port_->SetDtr(true)) common::Fatal("SetDTR() failure");
}

void ModemPort::ClearDTR() {
  if (!port_ || !port_->SetDtr(false)) common::Fatal("ClearDTR() failure");
}

void ModemPort::ConfigurePort(std::uint32_t baud_rate, std::uint8_t data_bits, std::uint8_t parity,
                              std::uint8_t stop_bits, std::uint8_t rts_mode) {
  PortSettings settings;
  if (!port_ || !port_->GetSettings(settings)) {
    common::Fatal("GetCommState( HPort, &PortDCB ) failure");
  }
  // A byte format the line cannot carry is refused by the port, like any bad setting.
  if (data_bits < 5 || data_bits > 8 || parity > 4 || stop_bits > 2 || baud_rate == 0) {
    common::Fatal("SetCommState( HPort, &PortDCB ) failure");
  }
  settings.baud_rate = baud_rate;
  settings.data_bits = data_bits;
  settings.parity = static_cast<Parity>(parity);
  settings.stop_bits = static_cast<StopBits>(stop_bits);
  // Only the low two bits of rts_mode are used, so 6 becomes 2.
  settings.rts_control = static_cast<RtsControl>(rts_mode & 3);
  settings.binary = true;
  settings.parity_check = false;
  // CTS output flow is always on here, and DSR flow stays off until SetDsrFlowControl turns it on
  // after a connect.
  settings.cts_output_flow = true;
  settings.dsr_output_flow = false;
  settings.dsr_sensitivity = false;
  settings.dtr_control = DtrControl::kOn;
  settings.continue_after_xoff = true;
  settings.xon_xoff_output = false;
  settings.xon_xoff_input = false;
  settings.replace_errors = false;
  settings.error_character = 0;
  settings.strip_nulls = false;
  settings.abort_on_error = false;
  settings.event_character = 0;
  if (!port_->SetSettings(settings)) common::Fatal("SetCommState( HPort, &PortDCB ) failure");
  // Reads have no time-outs of their own here: a read waits until its byte arrives,
  // and every phase bounds its waits with PortTimer.
  Sleep(1001);
}

// DSR output flow and DSR sensitivity both follow `on`.
void ModemPort::SetDsrFlowControl(bool on) {
  PortSettings settings;
  if (!port_ || !port_->GetSettings(settings)) {
    common::Fatal("GetCommState( HPort, &PortDCB ) failure");
  }
  settings.dsr_output_flow = on;
  settings.dsr_sensitivity = on;
  if (!port_->SetSettings(settings)) common::Fatal("SetCommState( HPort, &PortDCB ) failure");
}

// Waits the full time while still reading each arriving character, so the reader never stalls
// during a pause.
void ModemPort::Pause(std::uint32_t milliseconds) {
  port_timer.Start(milliseconds);
  for (;;) {
    const WaitHandle ready = WaitFor(CharacterReady(), port_timer.Handle());
    last_wait_result = ready;
    if (ready == port_timer.Handle()) return;
    if (ready != CharacterReady()) common::Fatal("Pause() failure");
    ReadPort();
  }
}

// Without a stop handle this is a plain sleep. Otherwise a signalled stop request, at position 0
// of the wait, ends it early with JobStopped.
void ModemPort::Sleep(std::uint32_t milliseconds) {
  if (!services_.stop_jobs.IsValid()) {
    common::Sleep(std::chrono::milliseconds(milliseconds));
    return;
  }
  sleep_timer_.Start(milliseconds);
  if (dialvane::WaitFor({services_.stop_jobs, sleep_timer_.Handle()}) == 0) throw JobStopped{};
}

// Reports a change only on the transition, so repeated calls notify once.
void ModemPort::MarkCallConnected() {
  if (in_call_) return;
  in_call_ = true;
  if (services_.call_changed) services_.call_changed(true);
}

void ModemPort::EndCall() {
  if (!in_call_) return;
  in_call_ = false;
  if (services_.call_changed) services_.call_changed(false);
}

void ModemPort::AbortCall() {
  // Over as soon as the driver hangs up, whatever the lines do below: it dials again
  // before it counts on a call.
  EndCall();
  // Dropping DTR for 100 ms and raising it again is the hang-up, and characters keep being read
  // meanwhile.
  ClearDTR();
  Pause(100);
  SetDTR();
  Pause(100);
  // hang_up_result is 1 when DSR and carrier both go down within 5000 ms, and 0 on timeout.
  port_timer.Start(5000);
  for (;;) {
    const WaitHandle ready = WaitFor(CharacterReady(), port_timer.Handle(), line.both_off.Handle());
    last_wait_result = ready;
    if (ready == line.both_off.Handle()) {
      hang_up_result = 1;
      return;
    }
    if (ready == port_timer.Handle()) {
      hang_up_result = 0;
      return;
    }
    if (ready != CharacterReady()) common::Fatal("AbortCall() failure");
    ReadPort();
  }
}

// Reads as many characters as still_queued held at the start, all within one 5000 ms limit. With 3
// queued, three character events must come first for discard_result to be 1.
void ModemPort::DiscardInput() {
  port_timer.Start(5000);
  const std::uint32_t queued = new_character.still_queued;
  for (std::uint32_t consumed = 0; consumed < queued; ++consumed) {
    const WaitHandle ready = WaitFor(CharacterReady(), port_timer.Handle());
    last_wait_result = ready;
    if (ready == port_timer.Handle()) {
      discard_result = 0;
      return;
    }
    if (ready != CharacterReady()) common::Fatal("DiscardInput() failure");
    ReadPort();
  }
  discard_result = 1;
}

// Each overload puts comm_event ahead of the caller's handles, so line changes are serviced inside
// the wait and never returned.
WaitHandle ModemPort::WaitFor(WaitHandle a, WaitHandle b) {
  return WaitServicingLines({comm_event.Handle(), a, b}, "WaitFor(2) failure");
}

WaitHandle ModemPort::WaitFor(WaitHandle a, WaitHandle b, WaitHandle c) {
  return WaitServicingLines({comm_event.Handle(), a, b, c}, "WaitFor(3) failure");
}

WaitHandle ModemPort::WaitFor(WaitHandle a, WaitHandle b, WaitHandle c, WaitHandle d) {
  return WaitServicingLines({comm_event.Handle(), a, b, c, d}, "WaitFor(4) failure");
}

// The stop handle takes slot 0, and the result is shifted back by one, so 0 means the caller's
// first handle. The caller's handles must therefore be fewer than kMaximumWaitObjects.
std::size_t ModemPort::WaitForJob(std::initializer_list<WaitHandle> handles) {
  if (!services_.stop_jobs.IsValid()) return dialvane::WaitFor(handles);
  std::array<WaitHandle, kMaximumWaitObjects> list;
  if (handles.size() >= list.size()) common::Fatal("WaitFor() failure");
  list[0] = services_.stop_jobs;
  std::copy(handles.begin(), handles.end(), list.begin() + 1);
  const std::size_t ready = dialvane::WaitFor(std::span(list.data(), handles.size() + 1));
  if (ready == 0) throw JobStopped{};
  return ready - 1;
}

WaitHandle ModemPort::WaitServicingLines(std::initializer_list<WaitHandle> handles,
                                         const char* failure) {
  // The reader's event is signalled while it holds characters, and only the line-change
  // record stands before it here: while that record is still outstanding, the wait
  // would end with the reader at once. Asking the port costs no system call, which
  // counts when the jobs wait once per character. A stop request is seen at the next
  // real wait, once the characters in hand are taken.
  if (handles.begin()[1] == CharacterReady() && new_character.HoldsCharacters() && port_ &&
      port_->Pending(comm_event)) {
    // Returns the reader's handle without a system wait.
    return handles.begin()[1];
  }
  // The stop request, when there is one, goes before everything else.
  std::array<WaitHandle, 6> list;
  std::size_t count = 0;
  const bool stoppable = services_.stop_jobs.IsValid();
  if (stoppable) list[count++] = services_.stop_jobs;
  // line_change is 1 with a stop handle and 0 without; it is comm_event's position in list.
  const std::size_t line_change = count;
  for (const WaitHandle handle : handles)
    list[count++] = handle;
  for (;;) {
    // A result outside the list ends the program with the caller's failure text.
    const std::size_t ready = dialvane::WaitFor(std::span(list.data(), count));
    if (ready >= count) common::Fatal(failure);
    if (stoppable && ready == 0) throw JobStopped{};
    if (ready != line_change) return list[ready];
    // After servicing a line change the wait repeats, so callers never receive comm_event.
    UpdateLineState();
  }
}

// Ends the call state, cancels I/O, purges both directions, resets the line-change record and the
// reader, and drops DTR. Without a port, only the call state changes.
void ModemPort::EndStoppedJob() {
  EndCall();
  if (!port_) return;
  port_->CancelIo();
  port_->Purge(kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear);
  comm_event.Reset();
  new_character.Clear();
  port_->SetDtr(false);
}

// Empty when no port is open, otherwise whether setting DTR succeeded. The lock keeps port_ from
// being replaced meanwhile.
std::optional<bool> ModemPort::SetDtrFromAnyThread(bool on) {
  const std::lock_guard lock(port_change_);
  if (port_ == nullptr) return std::nullopt;
  return port_->SetDtr(on);
}

// The saved port number is one-based, so index 0 is saved as 1.
DeviceOpenResult ModemPort::OpenPort(std::uint8_t index) {
  EndCall();
  port_index = index;
  if (services_.save_port_number) services_.save_port_number(index + 1u);
  if (port_) {
    // Outstanding I/O is cancelled before the old port is destroyed, and the destruction happens
    // under the lock that SetDtrFromAnyThread takes.
    if (!port_->CancelIo()) common::Fatal("CancelIo() in SelectPort() failure");
    const std::lock_guard lock(port_change_);
    port_.reset();
    comm_event.Reset();
    new_character.Clear();
  }
  return OpenSelectedPort();
}

// Index 0 looks up the address of number 1. No address gives a not-found result with ENOENT
// without trying to open anything.
DeviceOpenResult ModemPort::OpenSelectedPort() {
  const unsigned number = port_index + 1u;
  const std::string address = services_.address_of ? services_.address_of(number) : std::string();
  DeviceOpenResult opened;
  if (address.empty()) {
    opened.failure = OpenFailure::kNotFound;
    opened.error = ENOENT;
    opened.reason = "no device is mapped to it ([PortMap] of the config file)";
  } else {
    opened = services_.open_device(address);
  }
  // An unmapped port is named COM and its number, so index 2 shows as COM3.
  opened.address = address.empty() ? "COM" + std::to_string(number) : address;
  if (opened.device) {
    // The SerialPort is built outside the lock, and only the swap holds it.
    auto port = std::make_unique<SerialPort>(std::move(opened.device));
    const std::lock_guard lock(port_change_);
    port_ = std::move(port);
  }
  return opened;
}

// Returns false with no port. Otherwise it cancels outstanding I/O and clears the line-change
// record and the reader, so initialisation starts idle.
bool ModemPort::IdleForInit() {
  if (!port_) return false;
  if (!port_->CancelIo()) common::Fatal("CancelIo() in InitModem() failure");
  comm_event.Reset();
  new_character.Clear();
  return true;
}

// Configures the port with 8 data bits, parity 0, stop bits 0 and RTS mode 2, then takes the line
// state and posts the line-event wait, and only then starts the first read.
void ModemPort::StartWorking() {
  ConfigurePort(kWorkingBaudRate, 8, 0, 0, 2);
  UpdateLineState();
  ReadPort();
}

}  // namespace dialvane
