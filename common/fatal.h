#pragma once
// The fatal-error hook. System failures and impossible states end the program at
// once: the fixed text is shown through whatever screen the program installed, and
// the process exits with code 1 without running any clean-up.

namespace common {

// Shows a fatal text to the operator. Must not return control to the failing code
// before the text has been seen (a modal box, a line on standard error, ...).
using FatalScreen = void (*)(const char* text);

// Installs the screen used by Fatal(); nullptr restores the default, which writes
// the text as one line to standard error. Safe to call from any thread.
void InstallFatalScreen(FatalScreen screen);

// Shows `text` and ends the process with exit code 1. When several threads fail at
// once, the first one shows its text and ends the process; the others wait for that.
[[noreturn]] void Fatal(const char* text);

}  // namespace common
