#pragma once
// The program file reader: turns the Intel HEX file a "Load to" command names into the
// program image, checking it strictly.

#include <string>

#include "dialvane/loader/program_image.h"

namespace dialvane {

// Answers "" when `image` is ready to be loaded; otherwise the job log's text of the
// refusal: "< file not found >", "< file opening error >", "< file reading error >" or
// "< file contents error: ... >".
std::string ReadProgramFile(const std::string& path, ProgramImage& image);

}  // namespace dialvane
