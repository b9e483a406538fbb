/*
 * Returns the version text that the build defines as DV_PROJECT_VERSION.
 */
#include "common/project_version.h"

namespace common {

std::string_view ProjectVersion() {
  return DV_PROJECT_VERSION;
}

}  // namespace common
