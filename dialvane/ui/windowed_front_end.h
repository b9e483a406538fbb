#pragma once
// The driver with its windows: the Qt application, the main window with the high-level
// console, the low-level console window, the exit window, the tray icon where the
// desktop has a tray, and the lock that keeps the system from suspending.

#include <memory>

#include "dialvane/driver/front_end.h"

namespace dialvane::ui {

// The factory RunDriver calls: the windows when a display can be opened, else
// nullptr after a line on standard error. A display is what QT_QPA_PLATFORM names,
// else Wayland's or X11's when WAYLAND_DISPLAY or DISPLAY is set.
std::unique_ptr<FrontEnd> OpenWindowedFrontEnd(int& argc, char** argv);

}  // namespace dialvane::ui
