/*
 * Matches the tail of a job's reply register against two fixed tables: the dial failures with
 * their log text and result code, and the accepted CONNECT replies.
 */
#include "dialvane/modem/dial_reply.h"

namespace dialvane {
namespace {

// Returned pointers point into this static table, so callers may keep them for the life of the
// program.
constexpr DialFailure kFailures[] = {
    {"\r\nNO CARRIER\r\n", "< no access >      ", kCodeNoCarrier},
    {"\r\nNO ANSWER\r\n", "< no answer >      ", kCodeNoAnswer},
    {"\r\nBUSY\r\n", "< busy >           ", kCodeBusy},
};

// Each reply is compared against the register's whole tail, so "CONNECT 1400" cannot match a
// register that ends with "CONNECT 14400".
constexpr std::string_view kConnectReplies[] = {
    "\r\nCONNECT 300\r\n",  "\r\nCONNECT 1200\r\n", "\r\nCONNECT 1400\r\n",  "\r\nCONNECT 2400\r\n",
    "\r\nCONNECT 4800\r\n", "\r\nCONNECT 9600\r\n", "\r\nCONNECT 14400\r\n",
};

}  // namespace

const DialFailure* DialFailureIn(const CShiftRegister& reply) {
  for (const DialFailure& failure : kFailures) {
    if (reply.EndsWith(failure.reply)) return &failure;
  }
  return nullptr;
}

bool EndsWithConnect(const CShiftRegister& reply) {
  for (const std::string_view text : kConnectReplies) {
    if (reply.EndsWith(text)) return true;
  }
  return false;
}

}  // namespace dialvane
