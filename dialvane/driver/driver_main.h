#pragma once
// The driver's entry function: one instance, the first port, the start directory, the
// threads in their order (MainServer, then FileManager, which starts PortManager), the
// message loop, and the end of the program after the history writer has stopped.

#include "dialvane/driver/front_end.h"

namespace dialvane {

// Returns the exit code for a start that goes no further (a second copy, a wrong
// option); a run that started ends the process itself with code 0. The driver shows
// its windows through `open_windows` unless told --headless or there is no display;
// without a factory it always runs headless.
int RunDriver(int argc, char** argv, WindowedFrontEndFactory open_windows = nullptr);

}  // namespace dialvane
