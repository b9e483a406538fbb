#pragma once
// The one implementation of an unnamed manual-reset event, shared by CEvent and
// COverlapped. The two differ only in the fatal texts that name them, so each owner
// passes its own set.

#include <atomic>
#include <cstdint>

#include "dialvane/sync/wait_handle.h"

namespace dialvane {

struct EventFailureTexts {
  const char* create;
  const char* close;
  const char* set;
  const char* reset;
  const char* wait;  // may be null for an owner that never blocks on its event
  const char* test;
};

// Starts non-signalled and stays signalled from Set until Reset, however many waits
// and tests see it in between. Safe to use from several threads at once.
class ManualResetEvent {
 public:
  explicit ManualResetEvent(const EventFailureTexts& texts);
  ~ManualResetEvent();

  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  void Set();
  void Reset();
  // Blocks until the event is signalled; leaves it signalled.
  void Wait();
  // True if signalled right now; leaves it signalled.
  bool Test();
  WaitHandle Handle() const;

 private:
  const EventFailureTexts texts_;
  int descriptor_;
  // The descriptor orders a setter's writes before a waiter's reads, but only through
  // the kernel; this makes the same order visible to the memory model (and so to the
  // thread sanitizer) for Wait and Test.
  std::atomic<std::uint64_t> sets_{0};
};

}  // namespace dialvane
