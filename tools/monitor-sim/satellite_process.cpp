/*
 * Runs the satellite program as a child process and tracks its end. The constructor forks and
 * execs, learning of a failed exec through a close-on-exec pipe, then starts a watcher thread that
 * waits for the child, stores its exit code under mutex_ and wakes ended_. running, exit_code and
 * WaitExit read that stored code, and Signal and Stop send signals only while none is stored. The
 * destructor stops a child that still runs and joins the watcher.
 */
#include "tools/monitor-sim/satellite_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace monitorsim {

SatelliteProcess::SatelliteProcess(const std::vector<std::string>& argv,
                                   std::function<void(int)> on_exit) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  // The pointers refer into argv's strings, which stay alive through the exec in the child.
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  // O_CLOEXEC closes the write end in the child on a successful exec, so the parent's read ends
  // with no bytes.
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execvp(args[0], args.data());
    int error = errno;
    [[maybe_unused]] ssize_t n = write(report[1], &error, sizeof error);
    // _exit leaves the child without running the parent's exit handlers or flushing its copied
    // stdio buffers.
    _exit(127);
  }
  // The parent must drop its own write end, or the read below would never see end of file.
  close(report[1]);
  int error = 0;
  ssize_t n = read(report[0], &error, sizeof error);
  close(report[0]);
  // A full errno value arrives only when execvp failed; the child is reaped here so it does not
  // linger.
  if (n == sizeof error) {
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  watcher_ = std::thread([this, on_exit = std::move(on_exit)] {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // A signalled end is reported shell-style: SIGKILL (9) gives 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    {
      std::lock_guard lock(mutex_);
      exit_code_ = code;
    }
    ended_.notify_all();
    // The code is stored before on_exit runs, so running() is already false inside the callback.
    on_exit(code);
  });
}

SatelliteProcess::~SatelliteProcess() {
  // A running child gets two seconds after SIGTERM before SIGKILL; the watcher is then joined,
  // which needs the child reaped.
  if (running()) Stop(std::chrono::milliseconds(2000));
  if (watcher_.joinable()) watcher_.join();
}

bool SatelliteProcess::running() {
  std::lock_guard lock(mutex_);
  return !exit_code_.has_value();
}

std::optional<int> SatelliteProcess::exit_code() {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::optional<int> SatelliteProcess::WaitExit(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ended_.wait_until(lock, deadline, [&] { return exit_code_.has_value(); });
  return exit_code_;
}

void SatelliteProcess::Signal(int signal_number) {
  // The watcher reaps the process only after it has ended, so while it runs the pid
  // is still its own.
  if (running()) kill(pid_, signal_number);
}

void SatelliteProcess::Stop(std::chrono::milliseconds grace) {
  if (!running()) return;
  kill(pid_, SIGTERM);
  // WaitExit gives nullopt when the grace period passes first; after SIGKILL it waits up to ten
  // more seconds.
  if (!WaitExit(std::chrono::steady_clock::now() + grace)) {
    kill(pid_, SIGKILL);
    WaitExit(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  }
}

}  // namespace monitorsim
