#pragma once
// CSemaphore: the counting semaphore of a command queue. Its count is the number of
// commands waiting; the producer releases one count per command and the consumer's
// WaitFor takes one count each time it reports the semaphore.
//
// The queue that owns a semaphore names the place in its fatal texts, so those texts
// are given here by the caller rather than fixed: a failure is still fatal and the
// caller, like every caller of the primitives, may assume success.

#include "dialvane/sync/wait_handle.h"

namespace dialvane {

class CSemaphore {
 public:
  // Starts with a count of 0. `create_failure` is the fatal text if the semaphore
  // cannot be created.
  explicit CSemaphore(const char* create_failure);
  ~CSemaphore();

  CSemaphore(const CSemaphore&) = delete;
  CSemaphore& operator=(const CSemaphore&) = delete;

  // Adds one to the count; never blocks. `failure` is the fatal text if it cannot.
  void Release(const char* failure);
  WaitHandle Handle() const;

 private:
  int descriptor_;
};

}  // namespace dialvane
