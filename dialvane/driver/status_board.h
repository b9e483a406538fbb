#pragma once
// DriverStatusBoard: the driver's status file, kept up to date by a thread of its own.
// The port thread tells the board what changed (the port, the modem, a job starting or
// ending) and goes on at once; the board's thread writes the file whenever it holds
// news, so the port thread never waits for the disk. Changes that come faster than the
// file is written are written together.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/status_file.h"
#include "dialvane/driver/driver_status.h"

namespace dialvane {

inline constexpr const char* kDriverStatusFileName = "dialvane.status";

class DriverStatusBoard {
 public:
  // Where a COM number leads (asked on the board's thread, when it writes).
  using AddressOf = std::function<std::string(unsigned port_number)>;
  // A line for standard error when the file cannot be written; said once until a
  // write succeeds again.
  using Report = std::function<void(const std::string& line)>;

  DriverStatusBoard(std::filesystem::path file, AddressOf address_of, Report report);
  // Stop() unless it has run.
  ~DriverStatusBoard();

  DriverStatusBoard(const DriverStatusBoard&) = delete;
  DriverStatusBoard& operator=(const DriverStatusBoard&) = delete;

  const std::filesystem::path& file() const { return writer_.path(); }

  // Starts the thread, which writes the first status: `port_number` and a port not
  // open yet.
  void Start(unsigned port_number);

  // The port thread's news; none of them waits for the disk.
  void PortSelected(unsigned port_number);
  // `error` goes with kFailed.
  void ModemChanged(ModemCondition condition, std::string error = {});
  void JobStarted(JobSummary job);
  // The job in hand has ended; `result` is its last result token.
  void JobEnded(std::string result);

  // Waits until everything told so far has been written, or has failed to be.
  void Flush();
  // The end of the program: the file says the driver has stopped, and the thread
  // ends. Nothing is written after it.
  void Stop();

 private:
  template <typename Change>
  void Tell(Change change);
  void Run();
  void Write(const DriverStatus& status, bool running);

  common::StatusFileWriter writer_;
  AddressOf address_of_;
  Report report_;
  std::string reported_;  // the failure said last; the board's thread only

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable written_;
  DriverStatus status_;
  std::uint64_t told_ = 0;     // news counted as it comes
  std::uint64_t handled_ = 0;  // news the file has been written for
  bool ending_ = false;
  bool serving_ = false;  // the thread runs and will handle what is told
  std::thread thread_;
};

}  // namespace dialvane
