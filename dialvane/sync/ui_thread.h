#pragma once
// What the driver's core knows of its windows: a window is something with a window
// procedure, owned by one UI thread that runs that procedure for every message. The
// Qt front end implements both with queued calls into its event loop; headless mode
// and tests use QueueUiThread. Nothing here depends on Qt.

#include <cstdint>
#include <functional>

namespace dialvane {

class UiThread {
 public:
  virtual ~UiThread() = default;

  // Hands `task` to the thread to run soon, in posting order. False if the thread
  // accepts no more work. A task the thread drops without running is destroyed, which
  // is how a sender learns that its message will never be handled.
  virtual bool Post(std::function<void()> task) = 0;
  // True on the thread itself.
  virtual bool IsCurrent() const = 0;
};

class MessageWindow {
 public:
  virtual ~MessageWindow() = default;

  // Handles one message; runs only on Owner().
  virtual std::intptr_t Procedure(std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t lParam) = 0;
  virtual UiThread& Owner() const = 0;
  // The 32-bit number the monitor link and the command language know the window by.
  virtual std::uint32_t Handle() const = 0;
};

}  // namespace dialvane
