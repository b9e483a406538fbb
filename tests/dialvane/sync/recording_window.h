#pragma once
// A window that records every message it handles, and on which thread.

#include <cstdint>
#include <thread>
#include <vector>

#include "dialvane/sync/ui_thread.h"

namespace dialvane::testing {

struct ReceivedMessage {
  std::thread::id thread;
  std::uint32_t message;
  std::uintptr_t wParam;
  std::intptr_t lParam;
};

class RecordingWindow : public MessageWindow {
 public:
  explicit RecordingWindow(UiThread& owner, std::uint32_t handle = kDefaultHandle)
      : owner_(owner), handle_(handle) {}

  static constexpr std::uint32_t kDefaultHandle = 0x000A0C12;

  // The answer depends on every argument, so a caller that gets it back got the
  // procedure's own result for its own message.
  static std::intptr_t AnswerFor(std::uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam) {
    return static_cast<std::intptr_t>(message) * 1000 + static_cast<std::intptr_t>(wParam) * 10 -
           lParam;
  }

  std::intptr_t Procedure(std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) override {
    received.push_back({std::this_thread::get_id(), message, wParam, lParam});
    return AnswerFor(message, wParam, lParam);
  }
  UiThread& Owner() const override { return owner_; }
  std::uint32_t Handle() const override { return handle_; }

  std::vector<ReceivedMessage> received;

 private:
  UiThread& owner_;
  const std::uint32_t handle_;
};

}  // namespace dialvane::testing
