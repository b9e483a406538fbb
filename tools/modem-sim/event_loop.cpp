#include "tools/modem-sim/event_loop.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/clock.h"

namespace modemsim {

void EventLoop::AddReader(int fd, std::function<void()> on_readable) {
  readers_[fd] = std::move(on_readable);
}

void EventLoop::RemoveReader(int fd) {
  readers_.erase(fd);
}

void EventLoop::AddWriter(int fd, std::function<void()> on_writable) {
  writers_[fd] = std::move(on_writable);
}

void EventLoop::RemoveWriter(int fd) {
  writers_.erase(fd);
}

EventLoop::TimerId EventLoop::After(std::chrono::milliseconds delay,
                                    std::function<void()> callback) {
  const TimerId id = next_timer_++;
  const Clock::time_point due = Clock::now() + common::Scaled(delay);
  timers_.emplace(Timer{due, id}, std::move(callback));
  timer_due_[id] = due;
  return id;
}

void EventLoop::Cancel(TimerId id) {
  auto it = timer_due_.find(id);
  if (it == timer_due_.end()) return;
  timers_.erase(Timer{it->second, id});
  timer_due_.erase(it);
}

void EventLoop::Run() {
  stopped_ = false;
  while (!stopped_)
    RunOnce(Clock::time_point::max());
}

void EventLoop::RunFor(std::chrono::milliseconds wait) {
  const Clock::time_point until = Clock::now() + wait;
  do {
    RunOnce(until);
  } while (Clock::now() < until && !stopped_);
}

void EventLoop::RunOnce(Clock::time_point until) {
  // Timers that are due first, each removed before it runs so that it may set others.
  for (;;) {
    if (timers_.empty() || timers_.begin()->first.due > Clock::now()) break;
    auto first = timers_.begin();
    std::function<void()> callback = std::move(first->second);
    timer_due_.erase(first->first.id);
    timers_.erase(first);
    callback();
    if (stopped_) return;
  }

  Clock::time_point wake = until;
  if (!timers_.empty() && timers_.begin()->first.due < wake) wake = timers_.begin()->first.due;
  int timeout_ms = -1;
  if (wake != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
    timeout_ms = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
  }

  std::map<int, short> wanted;
  for (const auto& entry : readers_)
    wanted[entry.first] |= POLLIN;
  for (const auto& entry : writers_)
    wanted[entry.first] |= POLLOUT;
  std::vector<pollfd> fds;
  fds.reserve(wanted.size());
  for (const auto& [fd, events] : wanted)
    fds.push_back({fd, events, 0});
  const int ready = poll(fds.data(), fds.size(), timeout_ms);
  if (ready < 0) {
    if (errno == EINTR) return;
    std::perror("modem-sim: poll");
    std::exit(1);
  }
  // An earlier callback may have removed a later descriptor's callback: look each up
  // again before calling it.
  const auto call = [this](std::map<int, std::function<void()>>& callbacks, int fd) {
    auto it = callbacks.find(fd);
    if (it == callbacks.end()) return;
    std::function<void()> callback = it->second;
    callback();
  };
  for (const pollfd& p : fds) {
    if (p.revents == 0) continue;
    const bool failed = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if ((p.revents & POLLIN) != 0 || failed) call(readers_, p.fd);
    if (stopped_) return;
    if ((p.revents & POLLOUT) != 0 || failed) call(writers_, p.fd);
    if (stopped_) return;
  }
}

}  // namespace modemsim
