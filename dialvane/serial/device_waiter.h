#pragma once
// DeviceWaiter: how the thread of an open port sleeps. It waits until its device can
// take or give bytes, a timeout passes, or another thread wakes it because there is
// new work (a request, a setting, the end of the port).

#include "dialvane/sync/wait_handle.h"

namespace dialvane {

class DeviceWaiter {
 public:
  DeviceWaiter();
  ~DeviceWaiter();

  DeviceWaiter(const DeviceWaiter&) = delete;
  DeviceWaiter& operator=(const DeviceWaiter&) = delete;

  // What the wait found. `receive` and `flush` only come for what was asked.
  struct Ready {
    bool receive = false;  // the device has data, or its line has dropped or failed
    bool flush = false;    // the device can send again, or its line has dropped or failed
  };

  // Waits on `device` (a PortDevice's ready handle) for reading when `read`, for
  // writing when `write`, for neither when both are false; returns early on Wake().
  // `timeout_ms` < 0 waits without limit.
  Ready Wait(WaitHandle device, bool read, bool write, int timeout_ms);
  // Makes the current or the next Wait return; callable from any thread.
  void Wake();

 private:
  int wake_descriptor_ = -1;
};

}  // namespace dialvane
