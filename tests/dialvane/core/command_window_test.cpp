/*
 * Tests the command window's procedure, which takes only a copy-data message whose block is a
 * zero-terminated line of text, hands that line to a CommandMailbox and answers with the handler's
 * result. Any other message or block, and a closed mailbox, are answered 0 at once, so those cases
 * need no thread serving the mailbox.
 */
#include "dialvane/core/command_window.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dialvane/sync/wait_for.h"
#include "monitorlink/frame.h"

namespace dialvane {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(CommandWindow, TakesOnlyZeroTerminatedLinesOfText) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> block;
    bool command;
  };
  using namespace std::string_view_literals;
  // The rows show the rule: the last byte must be zero and every byte before it a blank or above,
  // so tab, line feed and an inner zero fail while DEL and bytes 0x80 to 0xFF pass; an empty block
  // has no last byte and fails.
  const Case cases[] = {
      {"empty", {}, false},
      {"only the zero", Bytes("\0"sv), true},
      {"a command", Bytes("Init Modem\0"sv), true},
      {"no terminating zero", Bytes("Init Modem"sv), false},
      {"a tab inside", Bytes("Init\tModem\0"sv), false},
      {"a line feed inside", Bytes("Init Modem\n\0"sv), false},
      {"a zero inside", Bytes("Init\0Modem\0"sv), false},
      {"Windows-1251 letters", Bytes("Init \xC0\xFF\x80\0"sv), true},
      {"a blank and DEL", Bytes(" \x7F\0"sv), true},
      {"a last byte that is a letter", Bytes("Init ModemX"sv), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsCommandBlock(c.block), c.command) << c.what;
}

TEST(CommandWindow, HandsACommandToTheMailboxWhateverItsTagAndAnswersItsResult) {
  CommandMailbox mailbox(0);
  std::string served_text;
  std::uint32_t served_request = 0;
  std::thread port_thread([&] {
    WaitFor({mailbox.RequestHandle()});
    mailbox.Serve(
        [&](const char* text, std::uint32_t request, std::uint8_t, std::uint16_t) -> std::uint16_t {
          served_text = text;
          served_request = request;
          return 1;
        });
  });
  // The explicit length of 13 keeps the terminating zero, which building the view from the literal
  // alone would stop before.
  const auto block = Bytes(std::string_view("Get messages\0", 13));
  // A tag of some other name: the command window does not look at it.
  const monitorlink::Message message{monitorlink::kWmCopyData, 77, 0xC123, block};
  // The message's 77 becomes the request the handler sees, and the handler's 1 is what the
  // procedure returns.
  EXPECT_EQ(CommandWindowProcedure(message, mailbox), 1u);
  port_thread.join();
  EXPECT_EQ(served_text, "Get messages");
  EXPECT_EQ(served_request, 77u);
}

TEST(CommandWindow, AnswersZeroWithoutTheMailboxForAnythingElse) {
  CommandMailbox mailbox(0);
  // Nobody serves the mailbox: a command handed to it would never be answered.
  const auto text = Bytes(std::string_view("Init Modem\0", 11));
  EXPECT_EQ(CommandWindowProcedure({monitorlink::kWmCopyData, 1, 0, Bytes("Init Modem")}, mailbox),
            0u);
  // Any message other than kWmCopyData is refused even when its block is a valid command.
  EXPECT_EQ(CommandWindowProcedure({0x0010, 1, 0, text}, mailbox), 0u);
  EXPECT_EQ(CommandWindowProcedure({monitorlink::kWmCopyData, 1, 0, {}}, mailbox), 0u);
}

TEST(CommandWindow, AClosedMailboxAnswersZeroAtOnce) {
  CommandMailbox mailbox(0);
  // Once closed, the mailbox answers without waiting for a server, so the procedure returns 0 at
  // once and no port thread is needed.
  mailbox.Close();
  const auto text = Bytes(std::string_view("Init Modem\0", 11));
  EXPECT_EQ(CommandWindowProcedure({monitorlink::kWmCopyData, 1, 0, text}, mailbox), 0u);
}

}  // namespace
}  // namespace dialvane
