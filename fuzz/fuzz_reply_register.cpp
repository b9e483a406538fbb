// The reply register, by whose tail every modem reply is recognised, over arbitrary
// modem output. Real transcripts are the seeds (fuzz/corpus/fuzz_reply_register/README).
//
// The first byte chooses the register's length (1 to 64; the driver's registers are
// 14, 20, 22, 40 and 50 bytes); the second is a byte value after which the register is
// cleared, as a job clears it when its wait begins. The rest is pushed byte by byte.
// After every byte the register must agree with the bytes received since the last clear:
// - it ends with a text exactly when those bytes end with it and the register can hold
//   it, for every reply the driver waits for and for the tails of what was received
//   (all of them before a clear and after the last byte, the shortest and the longest
//   after the others);
// - EndsWithOneOf() picks the first such text of a list;
// - the dial result, read from a 20-byte register, is the failure or CONNECT speed that
//   the received bytes end with, failures before speeds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dialvane/modem/dial_reply.h"
#include "dialvane/modem/modem_settings.h"
#include "dialvane/modem/shift_register.h"
#include "dialvane/modem/sms_commands.h"

namespace {

using dialvane::CShiftRegister;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "reply register: %s\n", what);
  std::abort();
}

// Every reply the modem jobs wait for.
std::vector<std::string_view> Replies() {
  std::vector<std::string_view> replies = {
      "\r\nNO CARRIER\r\n",
      "\r\nNO ANSWER\r\n",
      "\r\nBUSY\r\n",
      "\r\nCONNECT 300\r\n",
      "\r\nCONNECT 1200\r\n",
      "\r\nCONNECT 1400\r\n",
      "\r\nCONNECT 2400\r\n",
      "\r\nCONNECT 4800\r\n",
      "\r\nCONNECT 9600\r\n",
      "\r\nCONNECT 14400\r\n",
      dialvane::kSmsPrompt,
      dialvane::kSmsAccepted,
      "\r\n+CMGL:",
      "\r\n+CPMS:",
      dialvane::kIdentityCheck.reply,
      "",
  };
  for (const dialvane::ModemSetting& setting : dialvane::kInterfaceSettings)
    replies.push_back(setting.reply);
  for (const dialvane::ModemSetting& setting : dialvane::kModemSettings)
    replies.push_back(setting.reply);
  return replies;
}

bool Ends(std::string_view received, std::string_view text, uint32_t length) {
  return text.size() <= length && received.ends_with(text);
}

void CheckDialResult(const CShiftRegister& reply, std::string_view received) {
  static constexpr std::string_view kFailures[] = {"\r\nNO CARRIER\r\n", "\r\nNO ANSWER\r\n",
                                                   "\r\nBUSY\r\n"};
  static constexpr dialvane::CallResultCode kCodes[] = {
      dialvane::kCodeNoCarrier, dialvane::kCodeNoAnswer, dialvane::kCodeBusy};
  const dialvane::DialFailure* failure = dialvane::DialFailureIn(reply);
  const auto expected =
      std::find_if(std::begin(kFailures), std::end(kFailures),
                   [&](std::string_view text) { return Ends(received, text, reply.length()); });
  if (expected == std::end(kFailures)) {
    if (failure != nullptr) Fail("a dial failure recognised that was not received");
  } else if (failure == nullptr || failure->reply != *expected ||
             failure->code != kCodes[expected - std::begin(kFailures)] ||
             failure->log_text.size() != 19) {
    Fail("a dial failure received and not recognised as itself");
  }
  static constexpr std::string_view kConnects[] = {
      "\r\nCONNECT 300\r\n",  "\r\nCONNECT 1200\r\n", "\r\nCONNECT 1400\r\n",
      "\r\nCONNECT 2400\r\n", "\r\nCONNECT 4800\r\n", "\r\nCONNECT 9600\r\n",
      "\r\nCONNECT 14400\r\n"};
  const bool connect = std::any_of(std::begin(kConnects), std::end(kConnects),
                                   [&](std::string_view text) {
                                     return Ends(received, text, reply.length());
                                   });
  if (dialvane::EndsWithConnect(reply) != connect) Fail("a CONNECT recognised otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::vector<std::string_view> replies = Replies();
  const uint32_t length = 1 + data[0] % 64;
  const uint8_t clear_after = data[1];
  CShiftRegister reply(length);
  CShiftRegister dial(20);
  std::string received;
  for (size_t i = 2; i < size; ++i) {
    reply.Push(data[i]);
    dial.Push(data[i]);
    received += static_cast<char>(data[i]);
    if (reply.count() != std::min<size_t>(received.size(), length)) Fail("a count that is not");

    for (const std::string_view text : replies) {
      if (reply.EndsWith(text) != Ends(received, text, length))
        Fail("a reply recognised otherwise");
    }
    // The tails of what was received, and one byte more than the register holds: every
    // one before a clear and at the end, the shortest and longest after other bytes
    // (every tail after every byte is quadratic in the register's length).
    const size_t longest = std::min<size_t>(received.size(), length + 1);
    const bool every_tail = i + 1 == size || data[i] == clear_after;
    for (size_t tail = 0; tail <= longest; ++tail) {
      if (!every_tail && tail > 1 && tail + 2 < longest) tail = longest - 2;
      const std::string_view text = std::string_view(received).substr(received.size() - tail);
      if (reply.EndsWith(text) != (tail <= length)) Fail("a tail recognised otherwise");
    }
    static constexpr std::string_view kFinals[] = {"\r\nOK\r\n", "\r\nERROR\r\n", "OK\r\n"};
    const auto first =
        std::find_if(std::begin(kFinals), std::end(kFinals),
                     [&](std::string_view text) { return Ends(received, text, length); });
    if (reply.EndsWithOneOf({kFinals[0], kFinals[1], kFinals[2]}) != (first != std::end(kFinals)))
      Fail("EndsWithOneOf() answered otherwise");
    if (first != std::end(kFinals) && reply.matched() != first - std::begin(kFinals))
      Fail("EndsWithOneOf() picked another text");
    CheckDialResult(dial, received);

    if (data[i] == clear_after) {
      reply.Clear();
      dial.Clear();
      received.clear();
    }
  }
  return 0;
}
