#pragma once
// Reading a password so that it never stands on a command line, where every user's
// `ps` would see it.

#include <string>

namespace tarnwick {

// One line of standard input without its line end. On a terminal `prompt` goes to
// standard error first and the typed characters are not echoed. Throws
// std::runtime_error when the input ends before anything was read or cannot be read.
std::string ReadPasswordLine(const std::string& prompt);

}  // namespace tarnwick
