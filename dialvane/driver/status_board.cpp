/*
 * Keeps the status file current from a thread of its own: each notification edits the shared
 * status under one mutex and counts as news in told_. Run writes a copy of the status outside the
 * lock, then records in handled_ how much news that write covered. Flush waits on handled_, and
 * Stop makes one last, not-running write before the thread ends.
 */
#include "dialvane/driver/status_board.h"

#include <stdexcept>
#include <utility>

namespace dialvane {

DriverStatusBoard::DriverStatusBoard(std::filesystem::path file, AddressOf address_of,
                                     Report report)
    : writer_(std::move(file), "dialvane"),
      address_of_(std::move(address_of)),
      report_(std::move(report)) {}

DriverStatusBoard::~DriverStatusBoard() {
  Stop();
}

void DriverStatusBoard::Start(unsigned port_number) {
  // This is told before the thread exists, so told_ exceeds handled_ and the thread's first pass
  // writes this port at once.
  Tell([port_number](DriverStatus& status) { status.port_number = port_number; });
  {
    const std::lock_guard lock(mutex_);
    if (ending_ || thread_.joinable()) return;
    // Set under the lock before the thread starts, so any Flush from here on waits for the thread
    // instead of returning.
    serving_ = true;
  }
  thread_ = std::thread([this] { Run(); });
}

template <typename Change>
void DriverStatusBoard::Tell(Change change) {
  {
    const std::lock_guard lock(mutex_);
    change(status_);
    ++told_;
  }
  changed_.notify_one();
}

void DriverStatusBoard::PortSelected(unsigned port_number) {
  Tell([port_number](DriverStatus& status) { status.port_number = port_number; });
}

void DriverStatusBoard::ModemChanged(ModemCondition condition, std::string error) {
  Tell([&](DriverStatus& status) {
    status.modem = condition;
    status.modem_error = condition == ModemCondition::kFailed ? std::move(error) : std::string();
  });
}

void DriverStatusBoard::JobStarted(JobSummary job) {
  const auto now = std::chrono::system_clock::now();
  Tell([&](DriverStatus& status) {
    status.job = std::move(job);
    status.job_started = now;
  });
}

void DriverStatusBoard::JobEnded(std::string result) {
  const auto now = std::chrono::system_clock::now();
  Tell([&](DriverStatus& status) {
    if (!status.job) return;
    RecordFinishedJob(status, {std::move(*status.job), std::move(result), now});
    status.job.reset();
  });
}

void DriverStatusBoard::Flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = told_;
  // Returns at once when the thread never started or has finished, since serving_ is then false.
  written_.wait(lock, [&] { return handled_ >= target || !serving_; });
}

void DriverStatusBoard::Stop() {
  {
    const std::lock_guard lock(mutex_);
    if (ending_) return;
    ending_ = true;
    // The stop counts as news, so Run wakes and makes its final write even when nothing else is
    // pending.
    ++told_;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void DriverStatusBoard::Run() {
  for (;;) {
    DriverStatus status;
    std::uint64_t told = 0;
    bool ending = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return told_ > handled_; });
      status = status_;
      told = told_;
      ending = ending_;
    }
    // Written without the lock, so notifications never wait for the disk; everything told before
    // the copy goes out in this one write, for example news 3 to 5 when handled_ was 2.
    Write(status, !ending);
    {
      const std::lock_guard lock(mutex_);
      handled_ = told;
      if (ending) serving_ = false;
    }
    written_.notify_all();
    if (ending) return;
  }
}

void DriverStatusBoard::Write(const DriverStatus& status, bool running) {
  try {
    const std::string address = address_of_ ? address_of_(status.port_number) : std::string();
    writer_.Write(DriverStatusFacts(status, address), running);
    reported_.clear();
  } catch (const std::exception& e) {
    // The same failure as last time is not reported again; a successful write clears reported_, so
    // the failure is reported anew if it comes back.
    if (reported_ == e.what()) return;
    reported_ = e.what();
    if (report_) report_("dialvane: status file: " + reported_);
  }
}

}  // namespace dialvane
