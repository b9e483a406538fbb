/*
 * Tests the two ways a handle reaches the link: the driver command line "VelmoraMonitor <handle>"
 * and the agent's bare parameter. Both parse into a 32-bit WindowHandle or nothing, and
 * DriverCommandLine writes a line that the parser reads back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "monitorlink/link.h"

namespace monitorlink {
namespace {

TEST(DriverCommandLine, AcceptsOnlyTheMonitorsForm) {
  struct Case {
    std::string line;
    std::optional<WindowHandle> handle;
  };
  // The line must be exactly the case-sensitive word followed by one number, with blanks, tabs and
  // a newline allowed around them. A negative number wraps: -1 gives 0xFFFFFFFF. 4294967296, one
  // past 32 bits, is refused. Any word after the number, or an embedded zero byte, makes the line
  // no monitor line.
  const Case cases[] = {
      {"VelmoraMonitor 123456", 123456},
      {"  VelmoraMonitor   42  ", 42},
      {"VelmoraMonitor\t7\n", 7},
      {"VelmoraMonitor 0", 0},  // parses; registration with window 0 then fails
      {"VelmoraMonitor -1", 0xFFFFFFFF},
      {"VelmoraMonitor 4294967295", 0xFFFFFFFF},
      {"VelmoraMonitor 4294967296", std::nullopt},
      {"VelmoraMonitor 99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"VelmoraMonitor", std::nullopt},
      {"VelmoraMonitor x", std::nullopt},
      {"VelmoraMonitor 12 x", std::nullopt},  // anything after the handle: no monitor
      {"VelmoraMonitor 12 34", std::nullopt},
      {"/opt/dialvane VelmoraMonitor 12", std::nullopt},
      {"velmoramonitor 12", std::nullopt},
      {"Monitor 12", std::nullopt},
      {std::string("VelmoraMonitor 12\0 x", 20), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.line + "\"");
    EXPECT_EQ(ParseDriverCommandLine(c.line), c.handle);
  }
}

TEST(DriverCommandLine, RoundTripsTheMonitorsWords) {
  EXPECT_EQ(DriverCommandLine(305419896), "VelmoraMonitor 305419896");
  // The largest positive 32-bit value must survive writing and parsing unchanged.
  EXPECT_EQ(ParseDriverCommandLine(DriverCommandLine(0x7FFFFFFF)), 0x7FFFFFFFu);
}

TEST(AgentParameter, ConvertsTheWholeParameter) {
  struct Case {
    std::string parameter;
    std::optional<WindowHandle> handle;
  };
  // The whole parameter must be one number, with an optional sign: -2 wraps to 0xFFFFFFFE. An
  // empty parameter, a lone sign, trailing letters and 2^32 are all refused.
  const Case cases[] = {
      {"65538", 65538},    {"+5", 5},
      {"-2", 0xFFFFFFFE},  {"0", 0},
      {"", std::nullopt},  {"12a", std::nullopt},
      {"-", std::nullopt}, {"4294967296", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.parameter + "\"");
    EXPECT_EQ(ParseAgentParameter(c.parameter), c.handle);
  }
}

}  // namespace
}  // namespace monitorlink
