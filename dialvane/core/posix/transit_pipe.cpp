#include "dialvane/core/transit_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "common/fatal.h"

namespace dialvane {
namespace {

constexpr const char kWritingFailure[] = "Transit Pipe writing failure";

// The pipe that took standard output over: the one the job log goes through.
std::atomic<TransitPipe*> job_log_pipe{nullptr};

}  // namespace

TransitPipe::TransitPipe(bool take_over_stdout) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) common::Fatal("Transit Pipe creation failure");
  // The read end never blocks in read(): Read() looks, spins, then sleeps in poll().
  if (fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) common::Fatal("Transit Pipe creation failure");
  read_end_ = ends[0];
  write_end_ = ends[1];
  if (!take_over_stdout) return;

  // Whatever sits in stdout's buffer belongs to the old output, not to the job log.
  std::fflush(stdout);
  taken_over_ = true;
  // Only for the way back at the end; a process started without an output has none.
  former_output_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (dup2(write_end_, STDOUT_FILENO) < 0) common::Fatal("Transit Pipe opening failure");
  // Descriptor 1 is the only write end from now on, so the pipe ends with it.
  close(write_end_);
  write_end_ = STDOUT_FILENO;
  if (std::setvbuf(stdout, nullptr, _IONBF, 0) != 0)
    common::Fatal("Transit Pipe unbuffering failure");
  job_log_pipe.store(this);
}

TransitPipe::~TransitPipe() {
  TransitPipe* self = this;
  job_log_pipe.compare_exchange_strong(self, nullptr);
  if (!taken_over_) {
    close(write_end_);
  } else if (former_output_ >= 0) {
    dup2(former_output_, STDOUT_FILENO);
    close(former_output_);
  } else {
    // Late output then fails quietly instead of filling a pipe no one reads.
    close(STDOUT_FILENO);
  }
  close(read_end_);
}

std::size_t TransitPipe::Read(std::span<char> buffer) {
  const auto stop_looking = std::chrono::steady_clock::now() + kHandOverSpin;
  for (;;) {
    const ssize_t got = read(read_end_, buffer.data(), buffer.size());
    if (got > 0) return static_cast<std::size_t>(got);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || errno != EAGAIN) common::Fatal("Transit Pipe reading failure");
    if (std::chrono::steady_clock::now() < stop_looking) {
      std::this_thread::yield();
      continue;
    }
    pollfd ready{read_end_, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0 && errno != EINTR) common::Fatal("Transit Pipe reading failure");
  }
}

void TransitPipe::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(write_end_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) common::Fatal(kWritingFailure);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void TransitPipe::WriteAndWait(std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard turn(writer_turn_);
  if (reader_stopped_.load()) return;
  // The reader may handle these bytes before the count below takes them in; both
  // counts only grow, so the wait still ends exactly when they are handled.
  Write(bytes);
  written_ += bytes.size();
  const std::uint64_t end = written_;
  const auto done = [&] { return handled_.load() >= end || reader_stopped_.load(); };
  const auto stop_looking = std::chrono::steady_clock::now() + kHandOverSpin;
  while (!done() && std::chrono::steady_clock::now() < stop_looking)
    std::this_thread::yield();
  std::unique_lock lock(handshake_);
  handled_changed_.wait(lock, done);
}

void TransitPipe::Handled(std::size_t count) {
  {
    std::lock_guard lock(handshake_);
    handled_ += count;
  }
  handled_changed_.notify_all();
}

void TransitPipe::ReaderStopped() {
  {
    std::lock_guard lock(handshake_);
    reader_stopped_ = true;
  }
  handled_changed_.notify_all();
}

int KeepOriginalOutput() {
  return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
}

void WriteJobLog(std::string_view bytes) {
  if (bytes.empty()) return;
  if (TransitPipe* pipe = job_log_pipe.load()) {
    pipe->WriteAndWait(bytes);
    return;
  }
  // One call per piece keeps a piece whole against the pieces of other threads.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
    common::Fatal(kWritingFailure);
}

}  // namespace dialvane
