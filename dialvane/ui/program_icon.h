#pragma once
// The driver's icon: the windows' and the tray's.

#include <QIcon>

namespace dialvane::ui {

QIcon ProgramIcon();

}  // namespace dialvane::ui
