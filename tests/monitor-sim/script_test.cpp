/*
 * Tests ParseStep, which turns one script line into a Step, and ParseScript, which splits a whole
 * script into steps that carry their line numbers. A Step holds a kind, a name, text, bytes,
 * wparam, code and optional milliseconds. The cases cover arguments kept exactly, an optional
 * "@wparam" on sending steps, optional times in decimal or hex, and signal names. Every bad line
 * is refused with std::invalid_argument, and ParseScript adds the line number and line text to
 * that message.
 */
#include "tools/monitor-sim/script.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <stdexcept>

namespace monitorsim {
namespace {

TEST(Script, StepsKeepTheirArgumentsExactly) {
  // A command keeps its own blanks: only the one blank after the step word goes.
  auto command = ParseStep("command Send to +79001112233 text  ");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->kind, StepKind::kCommand);
  EXPECT_EQ(command->text, "Send to +79001112233 text  ");
  EXPECT_EQ(command->wparam, 0u);

  // The wParam may be written in hex after '@'. A trailing CR LF is stripped from the text, unlike
  // trailing blanks.
  auto with_wparam = ParseStep("command@0x1F Init Modem\r\n");
  ASSERT_TRUE(with_wparam);
  EXPECT_EQ(with_wparam->wparam, 0x1Fu);
  EXPECT_EQ(with_wparam->text, "Init Modem");

  // Hex pairs are separated by blanks, either case is accepted, and each pair gives one byte.
  auto hex = ParseStep("sendhex StationInfo 00 1a FF");
  ASSERT_TRUE(hex);
  EXPECT_EQ(hex->name, "StationInfo");
  EXPECT_EQ(hex->bytes, (std::vector<uint8_t>{0x00, 0x1A, 0xFF}));

  // A send with no text gets empty text, and its decimal wParam of 5 is read.
  auto send = ParseStep("send@5 ShowRequest");
  ASSERT_TRUE(send);
  EXPECT_EQ(send->name, "ShowRequest");
  EXPECT_EQ(send->text, "");
  EXPECT_EQ(send->wparam, 5u);

  auto expect = ParseStep("expect CallResults 90000");
  ASSERT_TRUE(expect);
  EXPECT_EQ(expect->milliseconds, 90000u);
  // Without a time, milliseconds stays empty rather than getting a default here.
  EXPECT_FALSE(ParseStep("expect CallResults")->milliseconds.has_value());
  EXPECT_EQ(ParseStep("exit")->kind, StepKind::kExit);
  // Everything after the name is the path, inner blank included.
  EXPECT_EQ(ParseStep("sendfile GRPHistoryReceived /tmp/a b")->text, "/tmp/a b");

  // A message takes a decimal code before the name, and the '@' wParam applies as for the other
  // sends.
  auto message = ParseStep("message@2 1025 ShowRequest");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->kind, StepKind::kMessage);
  EXPECT_EQ(message->code, 1025u);
  EXPECT_EQ(message->name, "ShowRequest");
  EXPECT_EQ(message->wparam, 2u);
}

TEST(Script, BackgroundCommandsAndJoinParseLikeTheirForegroundKin) {
  struct Case {
    const char* line;
    StepKind kind;
    uint32_t wparam;
    std::string text;
    std::optional<uint32_t> milliseconds;
  };
  // A background command parses exactly like "command", but with its own kind. A bare "commandbg"
  // is accepted with empty text, while a bare "sleep" is refused. A join time may be hex: "0x10"
  // gives 16, and surrounding blanks and a tab are ignored.
  const Case cases[] = {
      {"commandbg Call to +79001234567 , 100 , #A  ", StepKind::kCommandBackground, 0,
       "Call to +79001234567 , 100 , #A  ", std::nullopt},
      {"commandbg@0x10 Hold\r\n", StepKind::kCommandBackground, 0x10, "Hold", std::nullopt},
      {"commandbg", StepKind::kCommandBackground, 0, "", std::nullopt},
      {"join", StepKind::kJoin, 0, "", std::nullopt},
      {"join 2500", StepKind::kJoin, 0, "", 2500},
      {"  join\t0x10  ", StepKind::kJoin, 0, "", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto step = ParseStep(c.line);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->kind, c.kind);
    EXPECT_EQ(step->wparam, c.wparam);
    EXPECT_EQ(step->text, c.text);
    EXPECT_EQ(step->milliseconds, c.milliseconds);
  }
  const auto steps = ParseScript("commandbg Hold\ncommand Init Modem\njoin\n");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].kind, StepKind::kCommandBackground);
  EXPECT_EQ(steps[1].kind, StepKind::kCommand);
  EXPECT_EQ(steps[2].kind, StepKind::kJoin);
  EXPECT_EQ(steps[2].line, 3);
}

TEST(Script, SignalAndGrantExitSteps) {
  struct Case {
    const char* line;
    StepKind kind;
    uint32_t code;
    std::optional<uint32_t> milliseconds;
  };
  // Signal names are written without the SIG prefix and map to the <csignal> numbers in `code`.
  // grant-exit leaves code at 0 and takes an optional time.
  const Case cases[] = {
      {"signal TERM", StepKind::kSignal, SIGTERM, std::nullopt},
      {"signal INT", StepKind::kSignal, SIGINT, std::nullopt},
      {"signal HUP", StepKind::kSignal, SIGHUP, std::nullopt},
      {"signal KILL", StepKind::kSignal, SIGKILL, std::nullopt},
      {"grant-exit", StepKind::kGrantExit, 0, std::nullopt},
      {"grant-exit 5000", StepKind::kGrantExit, 0, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto step = ParseStep(c.line);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->kind, c.kind);
    EXPECT_EQ(step->code, c.code);
    EXPECT_EQ(step->milliseconds, c.milliseconds);
  }
}

TEST(Script, WaitFileTakesAPathAndAnOptionalTime) {
  // Unlike sendfile, a second word is always read as the time, so "wait-file /tmp/go x" is refused
  // instead of taken as a path with a blank.
  const auto plain = ParseStep("wait-file /tmp/go");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->kind, StepKind::kWaitFile);
  EXPECT_EQ(plain->text, "/tmp/go");
  EXPECT_EQ(plain->milliseconds, std::nullopt);
  const auto timed = ParseStep("wait-file /tmp/go 2500");
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->milliseconds, 2500u);
}

TEST(Script, CommentsAndBlankLinesAreNotSteps) {
  const auto steps =
      ParseScript("# start\n\n  \ncommand Init Modem\n   # indented comment\nexit\n");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].line, 4);
  EXPECT_EQ(steps[1].line, 6);
}

TEST(Script, BadStepsAreRefusedWithTheirLine) {
  // Each of these lines must throw std::invalid_argument. They include times that are not plain
  // numbers ("1e3"), extra words, an odd count of hex digits, a bare or empty '@', and signals
  // other than the four names accepted above.
  const char* bad[] = {
      "dial +7900",           // unknown step
      "sleep",                // no time
      "sleep 1e3",            // not a number
      "expect",               // no name
      "expect TimeTick 5 6",  // too many words
      "sendhex X 0g",         // not hex
      "sendhex X 123",        // odd digit count
      "sendfile X",           // no path
      "expect@3 TimeTick",    // only sends take a wParam
      "command@x Init",       // bad wParam
      "message ShowRequest",  // no code
      "message 1025",         // no name
      "message 1025 A B",     // too many words
      "join x",               // not a number
      "join 5 6",             // too many words
      "join@3",               // only sends take a wParam
      "wait-file",            // no path
      "wait-file /tmp/go x",  // not a number
      "commandbg@ Hold",      // empty wParam
      "signal",               // no signal
      "signal USR1",          // not one a satellite is stopped with
      "signal 15",            // names only
      "signal TERM now",      // too many words
      "grant-exit x",         // not a number
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    EXPECT_THROW(ParseStep(line), std::invalid_argument);
  }
  try {
    ParseScript("command a\nbogus step\n");
    // Reaching this point means ParseScript accepted a bad line.
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("bogus step"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace monitorsim
