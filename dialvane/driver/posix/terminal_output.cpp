#include "dialvane/driver/terminal_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace dialvane {

bool IsTerminal(int output) {
  return ::isatty(output) == 1;
}

void WriteAll(int output, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(output, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // An output that has gone away takes nothing more; the console keeps its text.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace dialvane
