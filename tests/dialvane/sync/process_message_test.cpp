/*
 * Tests ProcessMessage, WriteText and WriteCharacter against a RecordingWindow whose UI thread is
 * pumped by a PumpedUiThread. A send from the test thread or from several worker threads must run
 * the window procedure on the pumping thread. Each caller must get back the result for its own
 * message. WriteText must turn each byte into one kWmChar message, with the byte read unsigned as
 * wParam and lParam zero.
 */
#include "dialvane/sync/process_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/dialvane/sync/pumped_ui_thread.h"
#include "tests/dialvane/sync/recording_window.h"

namespace dialvane {
namespace {

using testing::PumpedUiThread;
using testing::ReceivedMessage;
using testing::RecordingWindow;

TEST(ProcessMessageTest, RunsTheProcedureOnTheOwningThreadAndReturnsItsResult) {
  PumpedUiThread ui;
  RecordingWindow window(ui.queue());

  // Sent from the test thread, which does not own the window, so the call must hand the message to
  // the pumped thread and wait for its answer.
  const std::intptr_t result = ProcessMessage(window, 0x8005, 42, -7);

  EXPECT_EQ(result, RecordingWindow::AnswerFor(0x8005, 42, -7));
  ASSERT_EQ(window.received.size(), 1u);
  EXPECT_EQ(window.received[0].thread, ui.id());
  // Proves the procedure did not run on the sender's own thread.
  EXPECT_NE(window.received[0].thread, std::this_thread::get_id());
  EXPECT_EQ(window.received[0].message, 0x8005u);
  EXPECT_EQ(window.received[0].wParam, 42u);
  EXPECT_EQ(window.received[0].lParam, -7);
}

TEST(ProcessMessageTest, MessagesFromSeveralThreadsAllArriveWithTheirOwnAnswers) {
  PumpedUiThread ui;
  RecordingWindow window(ui.queue());
  constexpr int kSenders = 3;
  constexpr int kMessages = 200;
  std::vector<int> wrong_answers(kSenders, 0);
  std::vector<std::thread> senders;
  for (int sender = 0; sender < kSenders; ++sender) {
    senders.emplace_back([&, sender] {
      for (int i = 0; i < kMessages; ++i) {
        const auto wParam = static_cast<std::uintptr_t>(i);
        // AnswerFor mixes message, wParam and lParam, so an answer meant for another sender or
        // index would not match. For example, sender 1 with i 5 expects 32769*1000 + 50 - 1 =
        // 32769049.
        if (ProcessMessage(window, 0x8000 + sender, wParam, sender) !=
            RecordingWindow::AnswerFor(0x8000 + sender, wParam, sender)) {
          ++wrong_answers[sender];
        }
      }
    });
  }
  for (std::thread& sender : senders)
    sender.join();
  EXPECT_EQ(wrong_answers, std::vector<int>(kSenders, 0));
  // received is written only by the pumped thread. After every sender has been joined, all 3 * 200
  // = 600 messages must be there.
  EXPECT_EQ(window.received.size(), static_cast<std::size_t>(kSenders * kMessages));
}

TEST(ProcessMessageTest, WriteTextSendsOneCharacterMessagePerByteInOrder) {
  PumpedUiThread ui;
  RecordingWindow window(ui.queue());

  WriteText(window, "OK\r\n\x80\xE9\xFF");

  // 0x80, 0xE9 and 0xFF would turn negative if a char were widened as signed; the expected values
  // are the unsigned bytes.
  const std::vector<std::uintptr_t> expected_bytes = {'O', 'K', '\r', '\n', 0x80, 0xE9, 0xFF};
  ASSERT_EQ(window.received.size(), expected_bytes.size());
  for (std::size_t i = 0; i < expected_bytes.size(); ++i) {
    SCOPED_TRACE("byte " + std::to_string(i));
    EXPECT_EQ(window.received[i].message, kWmChar);
    EXPECT_EQ(window.received[i].wParam, expected_bytes[i]) << "bytes above 0x7F stay unsigned";
    EXPECT_EQ(window.received[i].lParam, 0);
  }
}

TEST(ProcessMessageTest, WriteTextOfAnEmptyTextSendsNothing) {
  PumpedUiThread ui;
  RecordingWindow window(ui.queue());
  WriteText(window, "");
  EXPECT_TRUE(window.received.empty());
}

TEST(ProcessMessageTest, WriteCharacterSendsTheByteAsWParam) {
  PumpedUiThread ui;
  RecordingWindow window(ui.queue());
  WriteCharacter(window, '\xC0');
  ASSERT_EQ(window.received.size(), 1u);
  EXPECT_EQ(window.received[0].message, kWmChar);
  EXPECT_EQ(window.received[0].wParam, 0xC0u);
  EXPECT_EQ(window.received[0].lParam, 0);
}

}  // namespace
}  // namespace dialvane
