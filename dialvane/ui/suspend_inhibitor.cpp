/*
 * Asks logind on the system bus for a sleep inhibitor lock and keeps the descriptor it returns;
 * any failure on the way leaves the descriptor invalid, so held() reports false.
 */
#include "dialvane/ui/suspend_inhibitor.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace dialvane::ui {

SuspendInhibitor::SuspendInhibitor() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return;
  QDBusInterface manager("org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", bus);
  if (!manager.isValid()) return;
  const QDBusReply<QDBusUnixFileDescriptor> reply =
      manager.call("Inhibit", "sleep", "Dialvane", "The GSM modem driver is running.", "block");
  if (reply.isValid()) lock_ = reply.value();
}

}  // namespace dialvane::ui
