#include "dialvane/core/command_mailbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dialvane/sync/event.h"
#include "dialvane/sync/wait_for.h"

namespace dialvane {
namespace {

// What a handler was given.
struct ServedCommand {
  std::string text;
  const char* pointer;
  std::uint32_t request;
  std::uint8_t source;
  std::uint16_t tag;
};

// Plays the port thread for one command: waits for the request, then serves it.
void ServeOne(CommandMailbox& mailbox, const CommandMailbox::Handler& handler) {
  WaitFor({mailbox.RequestHandle()});
  mailbox.Serve(handler);
}

TEST(CommandMailboxTest, SendCarriesTheCommandToTheHandlerAndItsResultBack) {
  CommandMailbox mailbox;
  const char text[] = "Init Modem";
  std::vector<ServedCommand> served;
  std::thread port([&] {
    ServeOne(mailbox,
             [&](const char* command, std::uint32_t request, std::uint8_t source,
                 std::uint16_t tag) -> std::uint16_t {
               served.push_back({command, command, request, source, tag});
               return 0xBEEF;
             });
  });

  EXPECT_EQ(mailbox.Send(text, 0x89ABCDEF, 0x0102), 0xBEEF);
  port.join();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].pointer, text) << "the sender's own text, not a copy";
  EXPECT_EQ(served[0].text, "Init Modem");
  EXPECT_EQ(served[0].request, 0x89ABCDEFu);
  EXPECT_EQ(served[0].source, 0) << "the monitor's commands carry source 0";
  EXPECT_EQ(served[0].tag, 0x0102);
}

TEST(CommandMailboxTest, CloseAnswersAWaitingSendZeroAndEveryLaterSendAtOnce) {
  CommandMailbox mailbox;
  std::uint16_t waiting_result = 0xFFFF;
  std::thread sender([&] { waiting_result = mailbox.Send("Get messages", 1, 0); });
  WaitFor({mailbox.RequestHandle()});  // the command is in the slot, its sender blocked
  mailbox.Close();
  sender.join();
  EXPECT_EQ(waiting_result, 0);

  // Nobody serves any more: a Send that waited for an answer would never return.
  EXPECT_EQ(mailbox.Send("Init Modem", 2, 0), 0);
  EXPECT_EQ(mailbox.Send("Init Modem", 3, 0), 0);
}

TEST(CommandMailboxTest, CommandServedJustBeforeCloseKeepsItsResult) {
  CommandMailbox mailbox;
  std::uint16_t result = 0;
  std::thread sender([&] { result = mailbox.Send("Init Modem", 1, 0); });
  // The port thread runs the command and stops at once, possibly before the sender
  // has woken to collect the answer.
  ServeOne(mailbox, [](const char*, std::uint32_t, std::uint8_t, std::uint16_t) -> std::uint16_t {
    return 1;
  });
  mailbox.Close();
  sender.join();
  EXPECT_EQ(result, 1);
}

TEST(CommandMailboxTest, SendersOnTwoThreadsAreServedOneAfterTheOther) {
  CommandMailbox mailbox;
  CEvent first_running;
  CEvent second_sending;
  std::mutex mutex;
  std::vector<std::string> handled;
  int running = 0;
  int most_running = 0;

  auto handler = [&](const char* text, std::uint32_t request, std::uint8_t,
                     std::uint16_t) -> std::uint16_t {
    {
      std::lock_guard lock(mutex);
      most_running = std::max(most_running, ++running);
    }
    // The first command is still running when the second one is sent.
    if (request == 1) {
      first_running.Set();
      second_sending.Wait();
    }
    std::lock_guard lock(mutex);
    handled.push_back(text);
    --running;
    return static_cast<std::uint16_t>(request * 10);
  };
  std::thread port([&] {
    ServeOne(mailbox, handler);
    ServeOne(mailbox, handler);
  });

  std::uint16_t first_result = 0;
  std::thread first([&] { first_result = mailbox.Send("first", 1, 0); });
  first_running.Wait();
  std::uint16_t second_result = 0;
  std::size_t handled_when_second_returned = 0;
  std::thread second([&] {
    second_sending.Set();
    second_result = mailbox.Send("second", 2, 0);
    std::lock_guard lock(mutex);
    handled_when_second_returned = handled.size();
  });

  first.join();
  second.join();
  port.join();
  EXPECT_EQ(first_result, 10);
  EXPECT_EQ(second_result, 20);
  EXPECT_EQ(handled, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(most_running, 1) << "the two commands never ran at the same time";
  EXPECT_EQ(handled_when_second_returned, 2u) << "the second send returned after both ran";
}

}  // namespace
}  // namespace dialvane
