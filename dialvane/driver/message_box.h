#pragma once
// Boxes that tell the operator something without ending the program ("Dialvane already
// run.", the archive-close warning). The front end installs its own screen; the
// default, used headless, writes the text as one line to standard error. Texts are
// Windows-1251 bytes.

namespace dialvane {

using MessageBoxScreen = void (*)(const char* text);

void InstallMessageBoxScreen(MessageBoxScreen screen);

// Shows `text` with the caption "Dialvane" and returns when the operator has seen it.
void ShowMessageBox(const char* text);

// The headless screen of boxes and fatal texts: "Dialvane: " and the text in UTF-8 on
// standard error.
void WriteBoxToStandardError(const char* text);

}  // namespace dialvane
