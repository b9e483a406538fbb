/*
 * Tests the command queue that one thread fills with Post and the port thread drains with
 * Dispatch, one command for each semaphore count. A posted command keeps the poster's own text
 * pointer, reply window, reply message and tag. Dispatch hands the text, the window, the queue's
 * source and the tag to the handler, and when a window was given it sends that window the message
 * with the text pointer and the handler's result joined with the tag. Waiting on SemaphoreHandle
 * before each Dispatch is how these tests pace the consumer to the producer.
 */
#include "dialvane/core/command_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dialvane/sync/wait_for.h"
#include "tests/dialvane/sync/pumped_ui_thread.h"
#include "tests/dialvane/sync/recording_window.h"

namespace dialvane {
namespace {

using testing::PumpedUiThread;
using testing::ReceivedMessage;
using testing::RecordingWindow;

// The queue is built with this source and hands it to the handler with every dispatched command.
constexpr std::uint8_t kOperator = 1;
// The message each reply window is sent once its command has run.
constexpr std::uint32_t kCommandDone = 0x8005;

struct DispatchedCommand {
  const char* text;
  MessageWindow* reply_window;
  std::uint8_t source;
  std::uint16_t tag;
};

// Plays the port thread for one command: waits for a count, then dispatches.
DispatchedCommand DispatchOne(CommandQueue& queue, std::uint16_t result) {
  // Dispatch runs only after a Post has added a count, so the consumer loop below keeps pace with
  // a producer that is still posting.
  WaitFor({queue.SemaphoreHandle()});
  DispatchedCommand seen{};
  EXPECT_TRUE(queue.Dispatch([&](const char* text, MessageWindow* reply_window, std::uint8_t source,
                                 std::uint16_t tag) -> std::uint16_t {
    seen = {text, reply_window, source, tag};
    return result;
  }));
  return seen;
}

TEST(CommandQueueTest, CommandsPostedOnOneThreadArriveInOrderOnAnother) {
  constexpr int kCommands = 2000;
  std::vector<std::string> texts;
  for (int i = 0; i < kCommands; ++i)
    texts.push_back("Command " + std::to_string(i));

  CommandQueue queue(kOperator);
  std::thread producer([&] {
    for (int i = 0; i < kCommands; ++i)
      queue.Post(texts[i].c_str(), nullptr, kCommandDone, static_cast<std::uint16_t>(i));
  });
  // The consumer runs while the producer still posts: every node it reads was filled
  // by the other thread.
  for (int i = 0; i < kCommands; ++i) {
    SCOPED_TRACE("command " + std::to_string(i));
    const DispatchedCommand seen = DispatchOne(queue, 1);
    ASSERT_EQ(seen.text, texts[i].c_str()) << "the producer's own text, in posting order";
    EXPECT_EQ(seen.tag, i);
    EXPECT_EQ(seen.source, kOperator);
    EXPECT_EQ(seen.reply_window, nullptr);
  }
  producer.join();
  EXPECT_EQ(queue.Source(), kOperator);
}

TEST(CommandQueueTest, DispatchWithNothingQueuedDoesNothing) {
  CommandQueue queue(kOperator);
  bool ran = false;
  auto handler = [&](const char*, MessageWindow*, std::uint8_t, std::uint16_t) -> std::uint16_t {
    ran = true;
    return 0;
  };
  // On an empty queue Dispatch returns false and does not call the handler.
  EXPECT_FALSE(queue.Dispatch(handler));
  queue.Post("Init Modem", nullptr, kCommandDone, 115);
  EXPECT_TRUE(queue.Dispatch(handler));
  ran = false;
  EXPECT_FALSE(queue.Dispatch(handler)) << "the one command was taken already";
  EXPECT_FALSE(ran);
}

struct ReplyCase {
  std::uint16_t result;
  std::uint16_t tag;
};

TEST(CommandQueueTest, ReplyCarriesTheTextAndTheResultWithTheTagInTheHighWord) {
  // The result fills the low word and the tag the high word: result 1 with tag 115 (0x73) gives
  // 0x00730001, and 0xFFFF with 0xFFFF gives 0xFFFFFFFF.
  const ReplyCase cases[] = {
      {1, 115}, {0, 115}, {0x0001, 0x0000}, {0xFFFF, 0xFFFF}, {0x8000, 0x8000}};
  PumpedUiThread ui;
  RecordingWindow window(ui.queue(), 0x00050A1C);
  CommandQueue queue(kOperator);

  for (const ReplyCase& row : cases) {
    SCOPED_TRACE("result " + std::to_string(row.result) + ", tag " + std::to_string(row.tag));
    window.received.clear();
    const char* const text = "Call  to  +79001234567";
    queue.Post(text, &window, kCommandDone, row.tag);
    const DispatchedCommand seen = DispatchOne(queue, row.result);

    ASSERT_EQ(seen.reply_window, &window);
    EXPECT_EQ(seen.reply_window->Handle(), 0x00050A1Cu) << "what the command takes as its request";
    ASSERT_EQ(window.received.size(), 1u) << "the reply is sent before Dispatch returns";
    const ReceivedMessage& reply = window.received[0];
    EXPECT_EQ(reply.thread, ui.id()) << "the window's own thread runs the reply";
    EXPECT_EQ(reply.message, kCommandDone);
    EXPECT_EQ(reply.wParam, reinterpret_cast<std::uintptr_t>(text));
    EXPECT_EQ(static_cast<std::uint32_t>(reply.lParam),
              static_cast<std::uint32_t>(row.result) | static_cast<std::uint32_t>(row.tag) << 16);
  }
}

TEST(CommandQueueTest, CommandWithoutReplyWindowGetsNoReply) {
  PumpedUiThread ui;
  RecordingWindow window(ui.queue());
  CommandQueue queue(kOperator);
  const char* const silent = "Select Port COM2:";
  const char* const answered = "Init Modem";
  queue.Post(silent, nullptr, kCommandDone, 0);
  queue.Post(answered, &window, kCommandDone, 115);

  // The first command has no window, so only the second produces a reply, and its wParam shows
  // which text it answers.
  EXPECT_EQ(DispatchOne(queue, 1).reply_window, nullptr);
  DispatchOne(queue, 1);
  ASSERT_EQ(window.received.size(), 1u);
  EXPECT_EQ(window.received[0].wParam, reinterpret_cast<std::uintptr_t>(answered));
}

}  // namespace
}  // namespace dialvane
