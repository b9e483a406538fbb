/*
 * Tests the frame layer. EncodeFrameHeader writes four 32-bit little-endian words in the order
 * message, wparam, tag, size, and EncodeAnswer and DecodeAnswer round-trip a one-word reply.
 * FrameAssembler takes datagrams one by one and reports a complete block, a need for more, or a
 * broken frame with an error text.
 */
#include "monitorlink/frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace monitorlink {
namespace {

using Bytes = std::vector<uint8_t>;
using State = FrameAssembler::State;

// Copies the encoded header into a vector so that tests can append data to it.
Bytes Header(uint32_t message, uint32_t wparam, uint32_t tag, uint32_t size) {
  auto h = EncodeFrameHeader(FrameHeader{message, wparam, tag, size});
  return Bytes(h.begin(), h.end());
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FrameHeader, IsFourLittleEndianWordsInOrder) {
  // Worked bytes: wparam 0x01020304 is written 04 03 02 01, tag 0xC0DE is written DE C0 00 00, and
  // size 8 ends the 16 bytes.
  EXPECT_EQ(Header(0x4A, 0x01020304, 0xC0DE, 8),
            (Bytes{0x4A, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0xDE, 0xC0, 0, 0, 8, 0, 0, 0}));
  EXPECT_EQ(EncodeAnswer(0x12345678), (std::array<uint8_t, 4>{0x78, 0x56, 0x34, 0x12}));
  auto answer = EncodeAnswer(0xFFFF0001);
  EXPECT_EQ(DecodeAnswer(answer), 0xFFFF0001u);
}

// One assembly case: the datagrams are fed in order, and `data` is compared only when the expected
// state is complete.
struct AssemblyCase {
  const char* what;
  std::vector<Bytes> datagrams;
  State expected;
  Bytes data;  // the block when complete
};

TEST(FrameAssembler, JoinsOrRefusesDatagrams) {
  const Bytes block{'T', 'i', 'm', 'e', 'T', 'i', 'c', 'k'};
  // The first datagram must hold the whole 16-byte header, so 10 bytes is broken. Size 0 completes
  // on the header alone, and data may follow over several datagrams. Any byte past the announced
  // size breaks the frame, whether it arrives in the same datagram or a later one. A size above
  // kMaxBlockSize is refused from the header itself.
  const std::vector<AssemblyCase> cases = {
      {"whole frame in one datagram",
       {Concat(Header(0x4A, 7, 0, 8), block)},
       State::kComplete,
       block},
      {"empty block", {Header(0x4A, 0, 5, 0)}, State::kComplete, {}},
      {"header alone, data in two more datagrams",
       {Header(0x4A, 0, 0, 8), Bytes(block.begin(), block.begin() + 3),
        Bytes(block.begin() + 3, block.end())},
       State::kComplete,
       block},
      {"data still missing", {Concat(Header(0x4A, 0, 0, 8), Bytes{'T'})}, State::kNeedMore, {}},
      {"header cut short", {Bytes(10, 0)}, State::kBroken, {}},
      {"more data than announced", {Concat(Header(0x4A, 0, 0, 2), block)}, State::kBroken, {}},
      {"datagram after the end", {Header(0x4A, 0, 0, 0), Bytes{1}}, State::kBroken, {}},
      {"size over the limit", {Header(0x4A, 0, 0, kMaxBlockSize + 1)}, State::kBroken, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh assembler per case, so no case sees another's bytes.
    FrameAssembler frame;
    for (const auto& d : c.datagrams)
      frame.Add(d);
    EXPECT_EQ(frame.state(), c.expected);
    if (c.expected == State::kComplete) {
      EXPECT_EQ(Bytes(frame.data().begin(), frame.data().end()), c.data);
    }
    if (c.expected == State::kBroken) {
      // A broken frame must always explain itself with a non-empty error.
      EXPECT_FALSE(frame.error().empty());
    }
  }
}

TEST(FrameAssembler, KeepsTheHeaderFields) {
  FrameAssembler frame;
  // One data byte after the header completes the frame, and the header's message and full 32-bit
  // wparam must still be readable afterwards.
  frame.Add(Concat(Header(0x401, 0xABCDEF01, 0, 1), Bytes{9}));
  ASSERT_EQ(frame.state(), State::kComplete);
  EXPECT_EQ(frame.header().message, 0x401u);
  EXPECT_EQ(frame.header().wparam, 0xABCDEF01u);
  EXPECT_EQ(frame.header().tag, 0u);
}

}  // namespace
}  // namespace monitorlink
