/*
 * Starts a program with fork and execve, its standard output and error on pipes and, with kPipe,
 * its standard input too. ReadLine splits standard output into lines while collecting standard
 * error on the side. Finish reads to the end, reaps the child and stores exit_code_. Once
 * exit_code_ is set, Signal and the destructor leave the pid alone.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testing_support {

using Clock = std::chrono::steady_clock;

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, ChildStdin stdin_from)
    : stdin_piped_(stdin_from == ChildStdin::kPipe) {
  // in stays {-1, -1} without kPipe, so the child keeps the inherited input and stdin_fd_ stays
  // -1.
  int out[2], err[2], in[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (stdin_piped_ && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Everything execve needs is built before fork, so the child only calls dup2, execve and _exit;
  // `environment` entries follow the inherited ones.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e)
    env_strings.emplace_back(*e);
  for (const auto& e : environment)
    env_strings.push_back(e);
  std::vector<char*> args, env;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_strings)
    env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // The pipe ends carry O_CLOEXEC and vanish at execve; the dup2 copies do not, so only
    // descriptors 0 to 2 stay open in the program.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (in[0] >= 0) dup2(in[0], STDIN_FILENO);
    execve(args[0], args.data(), env.data());
    // A failed execve shows up as exit code 127 from Finish.
    _exit(127);
  }
  // The parent drops its copies of the child's ends, or read would never see end of output.
  close(out[1]);
  close(err[1]);
  if (in[0] >= 0) close(in[0]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  stderr_fd_ = err[0];
  // Non-blocking so DrainStderr stops when the pipe is empty instead of waiting.
  fcntl(stderr_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  // Kills and reaps a child that Finish has not reaped.
  if (!exit_code_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseStdin();
  close(stdout_fd_);
  close(stderr_fd_);
}

bool ChildProcess::WriteStdin(std::string_view bytes) {
  if (!stdin_piped_) throw std::logic_error("the child's standard input is not a pipe");
  if (stdin_fd_ < 0) throw std::logic_error("the child's standard input is already closed");
  // A program that no longer reads would raise SIGPIPE, which ends the whole test
  // process: hold it back on this thread and take it off again.
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  bool written = true;
  while (!bytes.empty()) {
    const ssize_t n = write(stdin_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      written = false;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // A write that failed with EPIPE left a SIGPIPE pending; taking it here with a zero wait keeps
  // it from arriving once the mask is restored.
  if (!written) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return written;
}

void ChildProcess::CloseStdin() {
  if (stdin_fd_ < 0) return;
  close(stdin_fd_);
  stdin_fd_ = -1;
}

void ChildProcess::DrainStderr() {
  char buffer[4096];
  ssize_t n;
  while ((n = read(stderr_fd_, buffer, sizeof buffer)) > 0)
    stderr_text_.append(buffer, n);
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Lines already buffered come out one per call before any poll.
    if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      lines_.push_back(line);
      return line;
    }
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return std::nullopt;
    pollfd fds[2] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
    // A time-out or interruption goes round again, and the deadline check above ends the loop.
    if (poll(fds, 2, static_cast<int>(remaining.count())) <= 0) continue;
    if (fds[1].revents != 0) DrainStderr();
    if (fds[0].revents != 0) {
      char buffer[4096];
      ssize_t n = read(stdout_fd_, buffer, sizeof buffer);
      // A last line without a newline stays in pending_ and is never returned.
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, n);
    }
  }
}

void ChildProcess::Signal(int signal_number) {
  if (!exit_code_) kill(pid_, signal_number);
}

int ChildProcess::Finish(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // With limit 0, as ModemSimProcess passes, the loop is skipped and the next check kills the
  // program at once.
  while (Clock::now() < deadline) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!ReadLine(remaining)) break;
  }
  if (Clock::now() >= deadline) kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Whatever the program wrote to standard error before it ended; a grandchild that
  // still holds the pipe must not hold the test.
  const auto drain_deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < drain_deadline) {
    pollfd p{stderr_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(stderr_fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    stderr_text_.append(buffer, n);
  }
  // A program ended by SIGKILL (9) gives 128 + 9 = 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *exit_code_;
}

}  // namespace testing_support
