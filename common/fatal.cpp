#include "common/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace common {
namespace {

void WriteToStandardError(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::atomic<FatalScreen> installed_screen{nullptr};
std::atomic<bool> fatal_in_progress{false};
thread_local bool showing_on_this_thread = false;

}  // namespace

void InstallFatalScreen(FatalScreen screen) {
  installed_screen.store(screen);
}

void Fatal(const char* text) {
  // A screen that fails while it shows the text must not leave the process hanging.
  if (showing_on_this_thread) std::_Exit(1);
  if (fatal_in_progress.exchange(true)) {
    // Another thread is already showing its text and will end the process.
    for (;;)
      std::this_thread::sleep_for(std::chrono::hours(1));
  }
  showing_on_this_thread = true;
  FatalScreen screen = installed_screen.load();
  (screen != nullptr ? screen : WriteToStandardError)(text);
  std::_Exit(1);
}

}  // namespace common
