/*
 * Measures a text by its length without trailing blanks and tests that length against a column's
 * length.
 */
#include "tarnwick/store/column_limits.h"

namespace tarnwick {

size_t StoredLength(std::string_view text) {
  const size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? 0 : last + 1;
}

bool FitsColumn(std::string_view text, size_t column_length) {
  return StoredLength(text) <= column_length;
}

}  // namespace tarnwick
