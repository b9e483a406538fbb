#include "tarnwick/records/record_view.h"

#include <stdexcept>
#include <string>

namespace tarnwick {

void CheckRecordSize(size_t actual, size_t expected, std::string_view what) {
  if (actual != expected) {
    throw std::invalid_argument(std::string(what) + " needs " + std::to_string(expected) +
                                " bytes, got " + std::to_string(actual));
  }
}

}  // namespace tarnwick
