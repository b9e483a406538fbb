/*
 * Tests for the client side of an RFC 2217 telnet session and for its outgoing buffer.
 * ClientSession queues commands and escaped data in an OutgoingBuffer. The tests take bytes from
 * Sendable() and acknowledge them through output().Consume(), the way a socket would. Receive()
 * splits server bytes into plain data, negotiation answers, modem-line reports and the suspended
 * flag. The buffer tests check three things: that caller bytes are counted apart from wire bytes,
 * that the data limit holds, and that a half-written doubled IAC survives a purge. The last test
 * decodes the wire again with TelnetDecoder to prove nothing was lost.
 */
#include "dialvane/serial/rfc2217_session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dialvane/serial/rfc2217_output.h"
#include "tests/dialvane/serial/rfc2217_test_support.h"

namespace dialvane::rfc2217 {
namespace {

using rfc2217_test::Bytes;
using rfc2217_test::Hex;
using rfc2217_test::Text;

// What a new session queues before it has heard anything. The modem-state mask 0xFF is written as
// ff ff because a data byte equal to IAC is doubled inside a subnegotiation.
constexpr const char* kOpening =
    "ff fb 00 ff fd 00 ff fb 03 ff fd 03 ff fb 2c "  // BINARY, SGA, COM-PORT-OPTION
    "ff fa 2c 0b ff ff ff f0 "                       // modem-state mask 0xFF, doubled
    "ff fa 2c 0a 00 ff f0";                          // line-state mask 0

// Everything the session lets out now, as a socket that takes it all would.
std::vector<std::uint8_t> Drain(ClientSession& session) {
  // Sendable() may return only part of what is queued, so the loop keeps taking until it gets an
  // empty span.
  std::vector<std::uint8_t> wire;
  for (;;) {
    const std::span<const std::uint8_t> bytes = session.Sendable();
    // An empty span means nothing may go out now. Data held while the session is suspended gives
    // an empty span too, so queued_data() can still be nonzero after a Drain.
    if (bytes.empty()) return wire;
    wire.insert(wire.end(), bytes.begin(), bytes.end());
    // Each taken span must be consumed; otherwise Sendable() would hand back the same bytes
    // forever.
    session.output().Consume(bytes.size());
  }
}

// A session past its opening.
class ClientSessionTest : public ::testing::Test {
 protected:
  // Drains the opening so that each fixture test sees only the bytes its own steps cause.
  void SetUp() override { Drain(session_); }

  void Receive(const char* hex) {
    const std::vector<std::uint8_t> wire = Bytes(hex);
    // data_ grows across calls, so tests check the sum of everything received so far.
    session_.Receive(wire, data_);
  }

  // Draining empties what is sendable, so each call returns only the bytes queued since the
  // previous call.
  std::string Sent() { return Hex(Drain(session_)); }

  ClientSession session_;
  std::vector<std::uint8_t> data_;
};

// The configuration the port layer works with: 115200 8N1, RTS handshake, CTS flow.
PortSettings WorkingSettings() {
  // Fields left at their defaults give 8 data bits, no parity and one stop bit, as the first Apply
  // test shows.
  PortSettings settings;
  settings.baud_rate = 115200;
  settings.rts_control = RtsControl::kHandshake;
  settings.cts_output_flow = true;
  return settings;
}

TEST(ClientSessionOpeningTest, AsksForBinarySgaComPortAndTheStateMasksAtOnce) {
  ClientSession session;
  // Everything is queued at construction; no Receive is needed first.
  EXPECT_EQ(Hex(Drain(session)), Hex(Bytes(kOpening)));
}

struct NegotiationCase {
  const char* name;
  const char* server;
  const char* answer;
};

TEST_F(ClientSessionTest, AnswersTheServersOptionRequests) {
  const NegotiationCase cases[] = {
      // ser2net's offers: everything wanted is agreed already, only ECHO is refused.
      {"ser2net's offers", "ff fb 03 ff fd 03 ff fb 01 ff fe 01 ff fd 00 ff fb 00 ff fd 2c",
       "ff fe 01"},
      {"echo asked of the client", "ff fd 01", "ff fc 01"},
      {"unknown option asked of the client", "ff fd 18", "ff fc 18"},
      {"unknown option offered", "ff fb 1f", "ff fe 1f"},
      {"refused again when asked again", "ff fd 18 ff fd 18", "ff fc 18 ff fc 18"},
      {"COM-PORT-OPTION offered by the server", "ff fb 2c", "ff fd 2c"},
      {"COM-PORT-OPTION refused for the server's side", "ff fc 2c", ""},
      {"an agreement is not answered twice", "ff fd 00 ff fd 00 ff fb 03 ff fb 03", ""},
      {"a request refused before it was agreed", "ff fe 00", ""},
      {"withdrawn after agreement, then asked again", "ff fd 00 ff fe 00 ff fd 00",
       "ff fc 00 ff fb 00"},
  };
  // Each case gets a fresh session, so the agreements made in one case do not change the answers
  // in the next.
  for (const NegotiationCase& c : cases) {
    ClientSession session;
    Drain(session);
    const std::vector<std::uint8_t> wire = Bytes(c.server);
    std::vector<std::uint8_t> data;
    session.Receive(wire, data);
    EXPECT_EQ(Hex(Drain(session)), c.answer) << c.name;
    // Negotiation bytes must never leak into the data stream.
    EXPECT_TRUE(data.empty()) << c.name;
  }
}

struct ModemStateCase {
  const char* value;
  ModemStatus status;
};

TEST_F(ClientSessionTest, ModemLinesAreUnknownUntilTheServerReportsThem) {
  // A default ModemStatus is the "not yet reported" state. The three malformed or foreign frames
  // that follow must leave it that way.
  EXPECT_EQ(session_.status(), ModemStatus{});
  Receive("ff fa 2c 6b ff f0");     // no value
  Receive("ff fa 18 6b 30 ff f0");  // another option
  Receive("ff fa 2c 6a 30 ff f0");  // line state, not modem state
  EXPECT_EQ(session_.status(), ModemStatus{});

  // Bit 0x10 sets the first field, 0x20 the second, 0x40 the third and 0x80 the fourth; the last
  // field marks that a report arrived. For example, b3 has 0x80, 0x20 and 0x10 set, which gives
  // the first, second and fourth fields. The low nibble holds change bits that the status ignores.
  const ModemStateCase cases[] = {
      {"00", {false, false, false, false, true}}, {"10", {true, false, false, false, true}},
      {"20", {false, true, false, false, true}},  {"40", {false, false, true, false, true}},
      {"80", {false, false, false, true, true}},  {"b3", {true, true, false, true, true}},
      {"0f", {false, false, false, false, true}},  // changes only: every line off
      {"ff ff", {true, true, true, true, true}},
  };
  for (const ModemStateCase& c : cases) {
    // Wraps each value in a modem-state frame; the "ff ff" case is the escaped value 0xff.
    Receive((std::string("ff fa 2c 6b ") + c.value + " ff f0").c_str());
    EXPECT_EQ(session_.status(), c.status) << c.value;
  }
  EXPECT_TRUE(data_.empty());
}

TEST(ClientSessionSplitTest, AReportAndDataSplitAnywhereAcrossReadsGiveTheSameResult) {
  const std::vector<std::uint8_t> wire =
      Bytes("41 ff fa 2c 6b 30 ff f0 ff ff 42 ff fa 2c 6c ff f0");
  // Every pair of cut points is tried, including empty pieces at either end or in the middle. The
  // decoder must therefore carry partial IACs and half-read frames across Receive calls.
  for (std::size_t first = 0; first <= wire.size(); ++first) {
    for (std::size_t second = first; second <= wire.size(); ++second) {
      ClientSession session;
      std::vector<std::uint8_t> data;
      const std::span<const std::uint8_t> all(wire);
      session.Receive(all.subspan(0, first), data);
      session.Receive(all.subspan(first, second - first), data);
      session.Receive(all.subspan(second), data);
      // The doubled ff in the middle comes out as one data byte.
      EXPECT_EQ(Hex(data), "41 ff 42") << first << "/" << second;
      // The report value 0x30 is 0x20 | 0x10, which sets the first two fields.
      EXPECT_EQ(session.status(), (ModemStatus{true, true, false, false, true})) << first;
      EXPECT_TRUE(session.suspended()) << first << "/" << second;
    }
  }
}

// Short, unknown and interrupted frames are skipped. A frame cut off by "ff fd 18" is abandoned,
// yet that request is still answered.
TEST_F(ClientSessionTest, GarbageFromTheServerDoesNotDerailWhatFollows) {
  Receive(
      "ff fa 2c ff f0 "           // no command
      "ff fa 2c 65 00 ff f0 "     // a rate two bytes short
      "ff fa 2c 99 01 02 ff f0 "  // an unknown command
      "ff fa 2c 6b 20 "           // broken by the next command
      "ff fd 18 "
      "41 ff fa 2c 6b a0 ff f0 42");
  EXPECT_EQ(Hex(data_), "41 42");
  // Only the last, whole report counts: a0 is 0x80 | 0x20, which sets the second and fourth
  // fields.
  EXPECT_EQ(session_.status(), (ModemStatus{false, true, false, true, true}));
  EXPECT_EQ(Sent(), "ff fc 18");
}

TEST_F(ClientSessionTest, SuspendedDataIsTakenButHeldUntilTheServerResumes) {
  Receive("ff fa 2c 6c ff f0");
  EXPECT_TRUE(session_.suspended());
  // Send() still accepts bytes while the session is suspended; they stay queued instead of
  // becoming sendable.
  EXPECT_EQ(session_.Send(Text("AT\r")), 3u);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(session_.output().queued_data(), 3u);
  // A command behind held data waits with it, so the server sees them in order.
  session_.SetDtr(false);
  EXPECT_EQ(Sent(), "");

  Receive("ff fa 2c 6d ff f0");
  EXPECT_FALSE(session_.suspended());
  // Resuming releases the held data first and then the DTR command queued behind it.
  EXPECT_EQ(Sent(), "41 54 0d ff fa 2c 05 09 ff f0");
  EXPECT_EQ(session_.output().queued_data(), 0u);
}

TEST_F(ClientSessionTest, CommandsAheadOfHeldDataStillGoOut) {
  session_.SetRts(true);
  Receive("ff fa 2c 6c ff f0");
  // Only data and what stands behind it is held. The RTS command was queued before the suspension,
  // so it still goes out.
  EXPECT_EQ(Sent(), "ff fa 2c 05 0b ff f0");
}

TEST_F(ClientSessionTest, FirstApplySendsEverythingInTheRecommendedOrder) {
  // The rate is four big-endian bytes: 115200 is 0x0001C200, written as 00 01 c2 00.
  session_.Apply(WorkingSettings());
  EXPECT_EQ(Sent(),
            "ff fa 2c 01 00 01 c2 00 ff f0 "  // 115200
            "ff fa 2c 02 08 ff f0 "           // 8 data bits
            "ff fa 2c 03 01 ff f0 "           // no parity
            "ff fa 2c 04 01 ff f0 "           // one stop bit
            "ff fa 2c 05 03 ff f0 "           // outbound hardware flow
            "ff fa 2c 05 10 ff f0");          // inbound hardware flow: RTS handshake
  // The session compares against what it last applied, so an identical second Apply queues
  // nothing.
  session_.Apply(WorkingSettings());
  EXPECT_EQ(Sent(), "");
}

struct ApplyCase {
  const char* name;
  void (*change)(PortSettings&);
  const char* sent;
};

TEST_F(ClientSessionTest, LaterAppliesSendOnlyWhatChanged) {
  const ApplyCase cases[] = {
      {"odd parity", [](PortSettings& s) { s.parity = Parity::kOdd; }, "ff fa 2c 03 02 ff f0"},
      {"even parity", [](PortSettings& s) { s.parity = Parity::kEven; }, "ff fa 2c 03 03 ff f0"},
      {"mark parity", [](PortSettings& s) { s.parity = Parity::kMark; }, "ff fa 2c 03 04 ff f0"},
      {"space parity", [](PortSettings& s) { s.parity = Parity::kSpace; }, "ff fa 2c 03 05 ff f0"},
      {"two stop bits", [](PortSettings& s) { s.stop_bits = StopBits::kTwo; },
       "ff fa 2c 04 02 ff f0"},
      {"one and a half stop bits", [](PortSettings& s) { s.stop_bits = StopBits::kOneAndHalf; },
       "ff fa 2c 04 03 ff f0"},
      {"7 data bits", [](PortSettings& s) { s.data_bits = 7; }, "ff fa 2c 02 07 ff f0"},
      {"9600 bit/s", [](PortSettings& s) { s.baud_rate = 9600; }, "ff fa 2c 01 00 00 25 80 ff f0"},
      // The outbound values may set both directions on the server: inbound follows.
      {"no CTS flow", [](PortSettings& s) { s.cts_output_flow = false; },
       "ff fa 2c 05 01 ff f0 ff fa 2c 05 10 ff f0"},
      {"XON/XOFF output",
       [](PortSettings& s) {
         s.cts_output_flow = false;
         s.xon_xoff_output = true;
       },
       "ff fa 2c 05 02 ff f0 ff fa 2c 05 10 ff f0"},
      {"RTS on", [](PortSettings& s) { s.rts_control = RtsControl::kOn; },
       "ff fa 2c 05 0e ff f0 ff fa 2c 05 0b ff f0"},
      {"RTS off", [](PortSettings& s) { s.rts_control = RtsControl::kOff; },
       "ff fa 2c 05 0e ff f0 ff fa 2c 05 0c ff f0"},
      {"RTS toggle is held on", [](PortSettings& s) { s.rts_control = RtsControl::kToggle; },
       "ff fa 2c 05 0e ff f0 ff fa 2c 05 0b ff f0"},
      // Values the protocol cannot carry are not sent.
      {"9 data bits", [](PortSettings& s) { s.data_bits = 9; }, ""},
      {"rate 0", [](PortSettings& s) { s.baud_rate = 0; }, ""},
      // Fields that are the driver's business.
      {"DSR flow", [](PortSettings& s) { s.dsr_output_flow = true; }, ""},
      {"XOFF character", [](PortSettings& s) { s.xoff_character = 0x14; }, ""},
  };
  // A fresh session with WorkingSettings already applied and drained, so only the difference made
  // by c.change shows in c.sent.
  for (const ApplyCase& c : cases) {
    ClientSession session;
    session.Apply(WorkingSettings());
    Drain(session);
    PortSettings changed = WorkingSettings();
    c.change(changed);
    session.Apply(changed);
    EXPECT_EQ(Hex(Drain(session)), c.sent) << c.name;
  }
}

TEST_F(ClientSessionTest, ApplyRestoresRtsThatWasChangedSinceTheLastApply) {
  PortSettings settings = WorkingSettings();
  settings.rts_control = RtsControl::kOn;
  session_.Apply(settings);
  // Sent() is called here only to discard the bytes from the first Apply.
  Sent();
  session_.SetRts(false);
  EXPECT_EQ(Sent(), "ff fa 2c 05 0c ff f0");
  // Settings identical to the last Apply still resend RTS on, because SetRts(false) changed the
  // line in between.
  session_.Apply(settings);
  EXPECT_EQ(Sent(), "ff fa 2c 05 0b ff f0");
}

TEST_F(ClientSessionTest, LineControlAndPurgesAreSentEveryTime) {
  // SetDtr, SetRts, the purges and the modem-state query are sent on every call, even when
  // repeated, unlike the settings sent by Apply.
  session_.SetDtr(true);
  session_.SetDtr(true);
  session_.SetDtr(false);
  session_.SetRts(true);
  session_.SetRts(false);
  session_.PurgeInput();
  session_.PurgeOutput();
  session_.AskForModemState();
  EXPECT_EQ(Sent(),
            "ff fa 2c 05 08 ff f0 ff fa 2c 05 08 ff f0 ff fa 2c 05 09 ff f0 "
            "ff fa 2c 05 0b ff f0 ff fa 2c 05 0c ff f0 "
            "ff fa 2c 0c 01 ff f0 ff fa 2c 0c 02 ff f0 "
            "ff fa 2c 07 ff f0");
}

TEST_F(ClientSessionTest, DataIsEscapedAndKeepsItsPlaceAmongCommands) {
  // The 0xff is doubled on the wire, but Send() reports caller bytes: 2, not 3.
  EXPECT_EQ(session_.Send(Text("A\xff")), 2u);
  session_.SetDtr(false);
  EXPECT_EQ(session_.Send(Bytes("ff ff 0d")), 3u);
  // queued_data() counts 5 caller bytes, while the wire holds 7 data bytes.
  EXPECT_EQ(session_.output().queued_data(), 5u);
  EXPECT_EQ(Sent(), "41 ff ff ff fa 2c 05 09 ff f0 ff ff ff ff 0d");
  EXPECT_EQ(session_.output().queued_data(), 0u);
}

TEST_F(ClientSessionTest, PurgeOutputDropsQueuedDataButNotCommands) {
  session_.Send(Text("ATD123\r"));
  session_.SetDtr(false);
  // Drops the queued ATD123 data but keeps the DTR command queued before it, then adds the purge
  // command itself.
  session_.PurgeOutput();
  EXPECT_EQ(session_.output().queued_data(), 0u);
  EXPECT_EQ(Sent(), "ff fa 2c 05 09 ff f0 ff fa 2c 0c 02 ff f0");
}

// The socket may take any number of bytes, also half of a doubled IAC.
TEST(OutgoingBufferTest, CountsTheCallersBytesUntilTheirLastWireByteIsWritten) {
  OutgoingBuffer buffer;
  // The three caller bytes become five wire bytes: ff ff 41 ff ff.
  ASSERT_EQ(buffer.AppendData(Bytes("ff 41 ff")), 3u);
  // A caller byte stays counted until its last wire byte is consumed. The half-written pair at the
  // fourth step therefore still counts 1.
  const std::size_t expected[] = {3, 2, 1, 1, 0};  // after each wire byte
  for (const std::size_t queued : expected) {
    ASSERT_FALSE(buffer.empty());
    buffer.Consume(1);
    EXPECT_EQ(buffer.queued_data(), queued);
  }
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.data_wire_size(), 0u);
}

TEST(OutgoingBufferTest, APurgeAfterHalfAPairKeepsTheOtherHalf) {
  OutgoingBuffer buffer;
  buffer.AppendData(Bytes("ff 41"));
  buffer.AppendCommand(Bytes("ff fa 2c 05 09 ff f0"));
  buffer.Consume(1);
  // The second ff of the started pair must stay. Without it the server would read the lone IAC as
  // the start of a command.
  buffer.DropData();
  // The kept half still counts as one caller byte until it is written.
  EXPECT_EQ(buffer.queued_data(), 1u);
  std::vector<std::uint8_t> wire;
  while (!buffer.empty()) {
    const std::span<const std::uint8_t> bytes = buffer.Sendable(false);
    wire.insert(wire.end(), bytes.begin(), bytes.end());
    buffer.Consume(bytes.size());
  }
  EXPECT_EQ(Hex(wire), "ff ff fa 2c 05 09 ff f0");
  EXPECT_EQ(buffer.queued_data(), 0u);
}

TEST(OutgoingBufferTest, TakesNoMoreThanTheLimitOfWireBytes) {
  OutgoingBuffer buffer;
  const std::vector<std::uint8_t> iacs(100000, 0xff);
  // Each IAC takes two wire bytes, so only half the limit in caller bytes is accepted, and the
  // wire size reaches the limit exactly.
  EXPECT_EQ(buffer.AppendData(iacs), OutgoingBuffer::kDataLimit / 2);
  EXPECT_EQ(buffer.data_wire_size(), OutgoingBuffer::kDataLimit);
  EXPECT_EQ(buffer.AppendData(Text("A")), 0u);
  // Commands are never refused: the line must not stay misconfigured.
  buffer.AppendCommand(Bytes("ff fa 2c 05 09 ff f0"));
  // Frees three wire bytes at the front of the data: one whole pair plus half of the next, so one
  // caller byte is done.
  buffer.Consume(3);
  EXPECT_EQ(buffer.AppendData(Text("AB")), 2u);
  EXPECT_EQ(buffer.AppendData(Text("\xff")), 0u);  // one wire byte free, an IAC needs two
  // Half the limit, minus the one caller byte finished by Consume(3), plus the two bytes of "AB".
  EXPECT_EQ(buffer.queued_data(), OutgoingBuffer::kDataLimit / 2 - 1 + 2);
}

// A stream written in ragged pieces, with commands in between, comes out whole.
TEST(OutgoingBufferTest, NothingIsLostWhateverTheSocketTakes) {
  OutgoingBuffer buffer;
  std::vector<std::uint8_t> offered;
  std::vector<std::uint8_t> wire;
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t bound) {
    // A fixed linear congruential generator, so every run sees the same chunk sizes, bytes and
    // budgets.
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % bound;
  };
  std::size_t commands = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> chunk(next(300));
    for (std::uint8_t& byte : chunk)
      byte = next(4) == 0 ? 0xff : static_cast<std::uint8_t>(next(256));
    const std::size_t taken = buffer.AppendData(chunk);
    // Only the prefix that AppendData accepted belongs to the expected stream.
    offered.insert(offered.end(), chunk.begin(),
                   chunk.begin() + static_cast<std::ptrdiff_t>(taken));
    if (next(10) == 0) {
      buffer.AppendCommand(Bytes("ff fa 2c 05 08 ff f0"));
      ++commands;
    }
    // A random budget stands in for a socket that takes any number of bytes, including zero, or
    // half of a doubled IAC.
    std::size_t budget = next(400);
    while (budget > 0 && !buffer.empty()) {
      const std::span<const std::uint8_t> bytes = buffer.Sendable(false);
      const std::size_t step = std::min(budget, bytes.size());
      wire.insert(wire.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(step));
      buffer.Consume(step);
      budget -= step;
    }
  }
  // Writes out whatever the last round left queued.
  while (!buffer.empty()) {
    const std::span<const std::uint8_t> bytes = buffer.Sendable(false);
    wire.insert(wire.end(), bytes.begin(), bytes.end());
    buffer.Consume(bytes.size());
  }
  EXPECT_EQ(buffer.queued_data(), 0u);

  // Decoding the wire again must give back exactly the accepted data, and one subnegotiation per
  // command. Together these show that no byte was lost or doubled and that no command was merged
  // into the data.
  TelnetDecoder decoder;
  std::vector<std::uint8_t> data;
  std::size_t frames = 0;
  for (const std::uint8_t byte : wire) {
    const TelnetDecoder::Output out = decoder.Feed(byte);
    if (out.kind == TelnetDecoder::Output::Kind::kData) data.push_back(out.byte);
    if (out.kind == TelnetDecoder::Output::Kind::kSubnegotiation) ++frames;
  }
  EXPECT_EQ(data, offered);
  EXPECT_EQ(frames, commands);
}

}  // namespace
}  // namespace dialvane::rfc2217
