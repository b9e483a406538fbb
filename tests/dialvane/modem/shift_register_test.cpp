/*
 * Tests of CShiftRegister, a register of fixed length that keeps only the latest bytes pushed and
 * compares texts against its tail. Each test pushes bytes and then asks EndsWith, EndsWithOneOf or
 * NotEndsWithOneOf, and checks matched(), count() or Clear.
 */
#include "dialvane/modem/shift_register.h"

#include <gtest/gtest.h>

#include <string>

namespace dialvane {
namespace {

void PushText(CShiftRegister& r, std::string_view text) {
  for (const char c : text)
    r.Push(static_cast<std::uint8_t>(c));
}

TEST(ShiftRegister, RecognisesAReplyByItsTailOnly) {
  CShiftRegister r(20);
  // An empty text matches even an empty register, while any non-empty text needs pushed bytes.
  EXPECT_TRUE(r.EndsWith(""));
  EXPECT_FALSE(r.EndsWith("\r\n"));
  PushText(r, "ATD+79001234567\r\r\nCONNECT 9600\r\n");
  EXPECT_TRUE(r.EndsWith("\r\nCONNECT 9600\r\n"));
  EXPECT_FALSE(r.EndsWith("\r\nCONNECT 960\r\n"));
  // 32 bytes were pushed, but count() stops at the register's length of 20.
  EXPECT_EQ(r.count(), 20u);
  // Longer than the register: never matches, whatever was pushed.
  EXPECT_FALSE(r.EndsWith(std::string(21, 'x')));
}

TEST(ShiftRegister, ClearForgetsWhatWasPushedBeforeIt) {
  CShiftRegister r(20);
  PushText(r, "\r\nOK\r\n");
  r.Clear();
  EXPECT_FALSE(r.EndsWith("\r\n"));
  EXPECT_TRUE(r.EndsWith(""));
  PushText(r, "\n");
  // The old bytes are still in the buffer but count no more.
  EXPECT_FALSE(r.EndsWith("\r\n"));
  EXPECT_TRUE(r.EndsWith("\n"));
}

TEST(ShiftRegister, TheFirstMatchingTextInListOrderWins) {
  CShiftRegister r(20);
  PushText(r, "\r\nNO CARRIER\r\n");
  EXPECT_TRUE(r.EndsWithOneOf({"\r\nBUSY\r\n", "CARRIER\r\n", "\r\nNO CARRIER\r\n"}));
  // Both the second and the third texts match, and matched() gives index 1, the first of them in
  // list order.
  EXPECT_EQ(r.matched(), 1u);
  EXPECT_TRUE(r.NotEndsWithOneOf({"\r\nBUSY\r\n", "\r\nNO ANSWER\r\n"}));
  EXPECT_EQ(r.matched(), 1u) << "a miss leaves the last match";
}

TEST(ShiftRegister, TheLongestInitialisationReplyFitsTheFortyByteRegister) {
  const std::string_view reply = "\r\n+WBHV: 0,0\r\n+WBHV: 1,0\r\n+WBHV: 2,0\r\n";
  // 38 bytes fit the 40-byte register with 2 to spare, so the 8 bytes of "AT+WBHV?" pushed before
  // them can only push out the command.
  ASSERT_EQ(reply.size(), 38u);
  CShiftRegister r(40);
  PushText(r, std::string("AT+WBHV?") + std::string(reply));
  EXPECT_TRUE(r.EndsWith(reply));
}

TEST(ShiftRegisterDeathTest, ALengthOfZeroIsFatal) {
  // A length of zero ends the process with exit code 1 and that message.
  EXPECT_EXIT(CShiftRegister(0), ::testing::ExitedWithCode(1),
              "Bad length for Shift Register specified");
}

}  // namespace
}  // namespace dialvane
