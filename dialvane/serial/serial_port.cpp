#include "dialvane/serial/serial_port.h"

#include <thread>

#include <algorithm>
#include <cerrno>

#include "common/fatal.h"

namespace dialvane {
namespace {

// A local tty tells of line changes only when asked; this is how often it is asked.
constexpr int kStatusPollMs = 10;
// How often a write whose bytes all went to the device looks whether they have left.
constexpr int kDrainPollMs = 2;

}  // namespace

SerialPort::SerialPort(std::unique_ptr<PortDevice> device) : device_(std::move(device)) {
  // A port opens with DTR and RTS raised, as a serial driver opens one.
  device_->SetDtr(true);
  device_->SetRts(true);
  status_ = device_->Status();
  thread_ = std::thread([this] { Run(); });
}

SerialPort::~SerialPort() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    WakeLocked();
  }
  thread_.join();
}

IoStart SerialPort::Read(COverlapped& request, std::uint8_t* byte) {
  return ReadSome(request, std::span<std::uint8_t>(byte, 1));
}

IoStart SerialPort::ReadSome(COverlapped& request, std::span<std::uint8_t> buffer) {
  std::lock_guard lock(mutex_);
  AwaitSignalsLocked();
  if (line_gone_ || buffer.empty()) return IoStart::kFailed;
  request.Reset();
  if (reads_.empty() && !input_.empty()) {
    request.transferred_ = static_cast<std::uint32_t>(TakeInputLocked(buffer));
    request.request_state_ = COverlapped::RequestState::kDone;
    return IoStart::kCompleted;
  }
  request.transferred_ = 0;
  request.request_state_ = COverlapped::RequestState::kPending;
  reads_.push_back({&request, buffer});
  return IoStart::kPending;
}

bool SerialPort::Pending(const COverlapped& request) const {
  return request.request_state_ == COverlapped::RequestState::kPending;
}

IoStart SerialPort::Write(COverlapped& request, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  AwaitSignalsLocked();
  if (line_gone_) return IoStart::kFailed;
  request.Reset();
  request.request_state_ = COverlapped::RequestState::kPending;
  request.transferred_ = 0;
  writes_.push_back({&request, bytes, 0});
  starting_ = &request;
  PumpWritesLocked();
  starting_ = nullptr;
  switch (request.request_state_) {
    case COverlapped::RequestState::kDone:
      return IoStart::kCompleted;
    case COverlapped::RequestState::kPending:
      WakeLocked();  // the port's thread now has output to feed
      return IoStart::kPending;
    case COverlapped::RequestState::kIdle:
    case COverlapped::RequestState::kFailed:
      break;
  }
  return IoStart::kFailed;
}

IoStart SerialPort::WaitLineEvent(COverlapped& request, std::uint32_t* events) {
  std::lock_guard lock(mutex_);
  AwaitSignalsLocked();
  if (line_gone_ || line_wait_ != nullptr) return IoStart::kFailed;
  request.Reset();
  request.transferred_ = 0;
  NoteLineStateLocked();
  if (unreported_events_ != 0) {
    *events = unreported_events_;
    unreported_events_ = 0;
    request.request_state_ = COverlapped::RequestState::kDone;
    return IoStart::kCompleted;
  }
  request.request_state_ = COverlapped::RequestState::kPending;
  line_wait_ = &request;
  line_wait_events_ = events;
  return IoStart::kPending;
}

bool SerialPort::SetLineMask(std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  if (line_gone_) return false;
  status_ = device_->Status();
  line_mask_ = mask;
  unreported_events_ = 0;
  if (line_wait_ != nullptr) {
    *line_wait_events_ = 0;
    COverlapped& wait = *line_wait_;
    line_wait_ = nullptr;
    CompleteLocked(wait, 0, true);
  }
  return true;
}

bool SerialPort::GetResult(COverlapped& request, std::uint32_t& transferred) {
  // A request's state leaves kPending only after its record was signalled, as the
  // port's last touch of the record; from then on only the thread that starts the next
  // request on it changes it, which is the caller. So the caller, just woken by the
  // completion, need not queue for the lock behind the port's thread, which may still
  // be signalling other records, and may destroy the record once this returns.
  const COverlapped::RequestState state = request.request_state_.load(std::memory_order_acquire);
  if (state != COverlapped::RequestState::kPending) {
    transferred = request.transferred_;
    return state == COverlapped::RequestState::kDone;
  }
  std::lock_guard lock(mutex_);
  // Woken by the signal a moment before the state follows it.
  AwaitSignalsLocked();
  transferred = request.transferred_;
  return request.request_state_ == COverlapped::RequestState::kDone;
}

bool SerialPort::CancelIo() {
  std::lock_guard lock(mutex_);
  AwaitSignalsLocked();
  CancelReadsLocked();
  CancelWritesLocked();
  CancelLineWaitLocked();
  return !line_gone_;
}

bool SerialPort::Purge(std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  AwaitSignalsLocked();
  if (line_gone_) return false;
  if ((flags & kPurgeTxAbort) != 0) CancelWritesLocked();
  if ((flags & kPurgeRxAbort) != 0) CancelReadsLocked();
  if ((flags & kPurgeTxClear) != 0) device_->PurgeOutput();
  if ((flags & kPurgeRxClear) != 0) {
    input_.clear();
    input_size_ = 0;
    device_->PurgeInput();
  }
  WakeLocked();
  return true;
}

bool SerialPort::ClearError(std::uint32_t& input_queued) {
  input_queued = input_size_;
  return !line_gone_;
}

bool SerialPort::GetModemStatus(ModemStatus& status) {
  std::lock_guard lock(mutex_);
  if (line_gone_) return false;
  NoteLineStateLocked();
  status = status_;
  return true;
}

bool SerialPort::SetDtr(bool on) {
  std::lock_guard lock(mutex_);
  if (line_gone_) return false;
  device_->SetDtr(on);
  WakeLocked();
  return true;
}

bool SerialPort::GetSettings(PortSettings& settings) {
  std::lock_guard lock(mutex_);
  settings = settings_;
  return !line_gone_;
}

bool SerialPort::SetSettings(const PortSettings& settings) {
  std::lock_guard lock(mutex_);
  if (line_gone_) return false;
  settings_ = settings;
  device_->Apply(settings);
  device_->SetDtr(settings.dtr_control != DtrControl::kOff);
  device_->SetRts(settings.rts_control != RtsControl::kOff);
  PumpLocked();
  WakeLocked();
  return true;
}

void SerialPort::Run() {
  std::unique_lock lock(mutex_);
  std::vector<COverlapped*> to_signal;
  while (!stopping_) {
    const bool read = !line_gone_ && input_.size() < kInputQueueLimit;
    const bool write = !line_gone_ && WantsWritableLocked();
    const int timeout = PollTimeoutMsLocked();
    to_signal.swap(completed_);
    if (!to_signal.empty()) signalling_.store(true, std::memory_order_relaxed);
    lock.unlock();
    if (!to_signal.empty()) {
      for (COverlapped* request : to_signal) {
        request->Set();
        // The last touch: a caller that sees the state may destroy the record.
        request->request_state_.store(COverlapped::RequestState::kDone, std::memory_order_release);
      }
      to_signal.clear();
      signalling_.store(false, std::memory_order_release);
    }
    const DeviceWaiter::Ready ready = waiter_.Wait(device_->ReadyHandle(), read, write, timeout);
    lock.lock();
    if (stopping_) break;
    signal_after_turn_ = true;
    if (!line_gone_) {
      int error = 0;
      if (ready.receive) {
        received_.clear();
        const ModemStatus before = status_;
        if (!device_->Receive(received_, error)) {
          FailLineLocked(error);
        } else if (device_->NeedsStatusPolling()) {
          // The lines are read, not reported: what arrived is judged by the lines now.
          NoteLineStateLocked();
          TakeReceivedLocked(0, received_.size(), status_);
        } else {
          // Each byte is judged by the lines as they were reported when it arrived: the
          // last bytes a station sends before it hangs up come before the DSR drop.
          std::size_t from = 0;
          ModemStatus lines = before;
          for (const LineChange& change : device_->TakeLineChanges()) {
            const std::size_t to = std::min(change.offset, received_.size());
            TakeReceivedLocked(from, to, lines);
            from = std::max(from, to);
            lines = change.status;
          }
          TakeReceivedLocked(from, received_.size(), lines);
          NoteLineStateLocked();
        }
      }
      if (!line_gone_ && ready.flush && device_->WantsWritable()) {
        if (!device_->Flush(error)) FailLineLocked(error);
      }
    }
    PumpLocked();
    signal_after_turn_ = false;
  }
}

void SerialPort::AwaitSignalsLocked() const {
  // The port's thread needs no lock to finish signalling, and it takes a few system
  // calls at most.
  while (signalling_.load(std::memory_order_acquire))
    std::this_thread::yield();
}

void SerialPort::TakeReceivedLocked(std::size_t from, std::size_t to, const ModemStatus& lines) {
  // Bytes that come while DSR is off are not wanted when the port is sensitive to DSR.
  if (from >= to || (settings_.dsr_sensitivity && lines.known && !lines.dsr)) return;
  input_.insert(input_.end(), received_.begin() + static_cast<std::ptrdiff_t>(from),
                received_.begin() + static_cast<std::ptrdiff_t>(to));
  input_size_ = static_cast<std::uint32_t>(input_.size());
}

std::size_t SerialPort::TakeInputLocked(std::span<std::uint8_t> buffer) {
  const bool was_full = input_.size() >= kInputQueueLimit;
  const std::size_t count = std::min(buffer.size(), input_.size());
  const auto end = input_.begin() + static_cast<std::ptrdiff_t>(count);
  std::copy(input_.begin(), end, buffer.begin());
  input_.erase(input_.begin(), end);
  input_size_ = static_cast<std::uint32_t>(input_.size());
  // A full queue keeps the port's thread from reading the device; once there is room
  // again, it has to be told.
  if (was_full && input_.size() < kInputQueueLimit) WakeLocked();
  return count;
}

void SerialPort::WakeLocked() {
  waiter_.Wake();
}

void SerialPort::PumpLocked() {
  if (line_gone_) return;
  NoteLineStateLocked();
  while (!reads_.empty() && !input_.empty()) {
    const PendingRead read = reads_.front();
    reads_.pop_front();
    const std::size_t count = TakeInputLocked(read.buffer);
    CompleteLocked(*read.request, static_cast<std::uint32_t>(count), true);
  }
  PumpWritesLocked();
}

void SerialPort::PumpWritesLocked() {
  while (!line_gone_ && !writes_.empty()) {
    PendingWrite& write = writes_.front();
    while (write.taken < write.bytes.size() && !OutputHeldLocked()) {
      std::size_t taken = 0;
      int error = 0;
      if (!device_->Send(write.bytes.subspan(write.taken), taken, error)) {
        FailLineLocked(error);
        return;
      }
      if (taken == 0) break;
      write.taken += taken;
    }
    if (write.taken < write.bytes.size() || device_->OutputQueued() != 0) return;
    COverlapped& request = *write.request;
    const auto length = static_cast<std::uint32_t>(write.bytes.size());
    writes_.pop_front();
    CompleteLocked(request, length, &request != starting_);
  }
}

bool SerialPort::WantsWritableLocked() const {
  if (device_->WantsWritable()) return true;
  return !writes_.empty() && writes_.front().taken < writes_.front().bytes.size() &&
         !OutputHeldLocked();
}

void SerialPort::NoteLineStateLocked() {
  const ModemStatus now = device_->Status();
  std::uint32_t changes = 0;
  if (now.cts != status_.cts) changes |= kEvCts;
  if (now.dsr != status_.dsr) changes |= kEvDsr;
  if (now.dcd != status_.dcd) changes |= kEvRlsd;
  if (now.ring && !status_.ring) changes |= kEvRing;
  status_ = now;
  unreported_events_ |= changes & line_mask_;
  if (line_wait_ != nullptr && unreported_events_ != 0) {
    *line_wait_events_ = unreported_events_;
    unreported_events_ = 0;
    COverlapped& wait = *line_wait_;
    line_wait_ = nullptr;
    CompleteLocked(wait, 0, true);
  }
}

void SerialPort::FailLineLocked(int error) {
  line_gone_ = true;
  line_error_ = error;
  CancelReadsLocked();
  CancelWritesLocked();
  CancelLineWaitLocked();
}

bool SerialPort::OutputHeldLocked() const {
  if (!status_.known) return false;
  return (settings_.cts_output_flow && !status_.cts) || (settings_.dsr_output_flow && !status_.dsr);
}

// A record's state is set after its signal: a caller that finds the request no longer
// pending, without the lock, may destroy the record at once (GetResult).
void SerialPort::CompleteLocked(COverlapped& request, std::uint32_t transferred, bool signal) {
  request.transferred_ = transferred;
  if (signal && signal_after_turn_) {
    completed_.push_back(&request);  // its state follows its signal after the turn
    return;
  }
  if (signal) request.Set();
  request.request_state_.store(COverlapped::RequestState::kDone, std::memory_order_release);
}

void SerialPort::CancelLocked(COverlapped& request) {
  request.Set();
  request.request_state_.store(COverlapped::RequestState::kFailed, std::memory_order_release);
}

void SerialPort::CancelWritesLocked() {
  for (PendingWrite& write : writes_) {
    write.request->transferred_ = static_cast<std::uint32_t>(write.taken);
    CancelLocked(*write.request);
  }
  writes_.clear();
}

void SerialPort::CancelReadsLocked() {
  for (const PendingRead& read : reads_)
    CancelLocked(*read.request);
  reads_.clear();
}

void SerialPort::CancelLineWaitLocked() {
  if (line_wait_ == nullptr) return;
  CancelLocked(*line_wait_);
  line_wait_ = nullptr;
}

int SerialPort::PollTimeoutMsLocked() const {
  if (line_gone_) return -1;
  int timeout = -1;
  if (!writes_.empty() && writes_.front().taken == writes_.front().bytes.size()) {
    timeout = kDrainPollMs;  // sent to the device; waiting for it to leave
  }
  if (device_->NeedsStatusPolling()) {
    timeout = timeout < 0 ? kStatusPollMs : std::min(timeout, kStatusPollMs);
  }
  return timeout;
}

}  // namespace dialvane
