#pragma once
// The version of the project, as the build was configured with it (the VERSION of the
// top CMakeLists.txt): what every program's --version prints.

#include <string_view>

namespace common {

std::string_view ProjectVersion();

}  // namespace common
