#pragma once
// SuspendInhibitor: while it lives, the system does not suspend. It holds a logind
// inhibitor lock ("sleep", mode "block"); where logind cannot be reached (no system
// bus, a container) there is nothing to hold and nothing is said.

#include <QDBusUnixFileDescriptor>

namespace dialvane::ui {

class SuspendInhibitor {
 public:
  SuspendInhibitor();

  bool held() const { return lock_.isValid(); }

 private:
  QDBusUnixFileDescriptor lock_;  // the lock lasts as long as this descriptor is open
};

}  // namespace dialvane::ui
