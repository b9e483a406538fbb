#include "dialvane/driver/terminal_echo.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace dialvane {
namespace {

// Everything written to the write end, once the echo is gone.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

TEST(TerminalEcho, IntoAPipeOnlyFinishedLinesGoAsTheConsoleShowsThem) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    TerminalEcho echo(ends[1]);
    // A progress counter rewritten in place, then the line's end.
    echo.Line("Init Modem  ...  < 01% >", false);
    echo.Line("Init Modem  ...  < 99% >", false);
    echo.Line("Init Modem  ...  < OK >", true);
    // Windows-1251 text becomes UTF-8; a line still in progress is finished at the end.
    echo.Line("\xCF\xF0\xE8\xE2\xE5\xF2", false);
    echo.Flush();
  }
  ::close(ends[1]);
  EXPECT_EQ(ReadAll(ends[0]),
            "Init Modem  ...  < OK >\n\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n");
  ::close(ends[0]);
}

TEST(TerminalEcho, OnATerminalTheLineInProgressIsRedrawnInPlace) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  std::string seen;
  const auto read_until = [&](std::string_view end) {
    char buffer[256];
    while (seen.find(end) == std::string::npos) {
      pollfd entry{master, POLLIN, 0};
      if (::poll(&entry, 1, 5000) <= 0) return;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) return;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
  };
  {
    TerminalEcho echo(terminal);
    echo.Line("< 50% >", false);
    read_until("\x1b[K");  // drawn while still in progress
    echo.Line("< OK >", true);
    echo.Flush();
    read_until("\n");
  }
  ::close(terminal);
  ::close(master);
  // The terminal's own line discipline turns each line feed into CR LF.
  EXPECT_EQ(seen, "\r< 50% >\x1b[K\r< OK >\x1b[K\r\n");
}

}  // namespace
}  // namespace dialvane
