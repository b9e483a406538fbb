#pragma once
// The boxes of the windowed driver: a fatal text in a modal error box titled
// "Dialvane" (the process ends with code 1 when it is closed), and the boxes that only
// tell the operator something. The text also goes to standard error, where a service's
// journal keeps it.

#include "dialvane/ui/qt_ui_thread.h"

namespace dialvane::ui {

// Installs both screens; `ui` must live until the process ends.
void InstallBoxes(QtUiThread& ui);

}  // namespace dialvane::ui
