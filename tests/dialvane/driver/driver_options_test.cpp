/*
 * Checks how ParseDriverOptions splits argv. The driver's own dash options are read from the
 * front, and the first word that is not one of them starts the monitor's command line. That
 * command line is kept as one string, which monitorlink::ParseDriverCommandLine later reads for
 * the number. Unknown options, an option missing its value and "=value" forms throw
 * common::UsageError.
 */
#include "dialvane/driver/driver_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "monitorlink/link.h"

namespace dialvane {
namespace {

// Puts a program name in front, as argv[0], so tests list only the arguments.
DriverOptions Parse(std::vector<const char*> words) {
  words.insert(words.begin(), "dialvane");
  return ParseDriverOptions(static_cast<int>(words.size()), words.data());
}

TEST(DriverOptions, OwnOptionsComeFirstAndTheRestIsTheMonitorsCommandLine) {
  const DriverOptions o =
      Parse({"--headless", "--echo", "--config", "/tmp/d.ini", "VelmoraMonitor", "1234"});
  EXPECT_TRUE(o.headless);
  EXPECT_TRUE(o.echo);
  EXPECT_EQ(o.config, std::filesystem::path("/tmp/d.ini"));
  EXPECT_EQ(monitorlink::ParseDriverCommandLine(o.monitor_command_line), 1234u);
}

TEST(DriverOptions, WordsAfterTheHandleLeaveTheDriverWithoutAMonitor) {
  // Options after the monitor's words are part of its command line, which then no
  // longer has the expected form.
  const DriverOptions o = Parse({"VelmoraMonitor", "1234", "--headless"});
  // "--headless" comes after the monitor's words, so it is part of their text and not read as a
  // driver option.
  EXPECT_FALSE(o.headless);
  EXPECT_EQ(monitorlink::ParseDriverCommandLine(o.monitor_command_line), std::nullopt);
  // With no arguments at all, the monitor command line is empty.
  EXPECT_EQ(Parse({}).monitor_command_line, "");
}

TEST(DriverOptions, StatusIsAnOptionOfItsOwnWithTheConfigFile) {
  const DriverOptions o = Parse({"--status", "--config", "/etc/dialvane/dialvane.ini"});
  EXPECT_TRUE(o.status);
  EXPECT_EQ(o.config, std::filesystem::path("/etc/dialvane/dialvane.ini"));
  EXPECT_FALSE(Parse({"--headless"}).status);
}

TEST(DriverOptions, UnknownOptionsAndMissingValuesAreErrors) {
  // A dash-word before the monitor's words is no longer taken for them.
  for (const std::vector<const char*>& words : {std::vector<const char*>{"--headles"},
                                                {"--config"},
                                                {"-x", "VelmoraMonitor", "1234"},
                                                {"--echo", "--bogus", "VelmoraMonitor", "1234"},
                                                {"--headless=1"}}) {
    // A leading dash-word such as "-x" throws even when monitor words follow it.
    EXPECT_THROW(Parse(words), common::UsageError) << words.front();
  }
}

}  // namespace
}  // namespace dialvane
