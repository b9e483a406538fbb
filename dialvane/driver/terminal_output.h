#pragma once
// Writing to an output the program was given (standard output, by its descriptor).

#include <string_view>

namespace dialvane {

// True when `output` is a terminal, where a line can be redrawn in place.
bool IsTerminal(int output);

// Writes all of `text`, going on after interruptions. An output that has gone away
// takes nothing more, and the rest is dropped without a word.
void WriteAll(int output, std::string_view text);

}  // namespace dialvane
