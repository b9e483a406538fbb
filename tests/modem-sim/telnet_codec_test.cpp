/*
 * Tests a telnet decoder and its matching encoders. The decoder takes byte strings through Feed
 * and appends events to a caller's vector. Each entry in a table of wire inputs is decoded whole,
 * split into two reads at every position, and fed byte by byte. Neighbouring data events are
 * joined before comparing, so where reads are cut cannot change the result. Encoder tests compare
 * output with expected frames, check that every 0xff byte is doubled, and check that encoded
 * output decodes back to the same events.
 */
#include "tools/modem-sim/telnet_codec.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "hex.h"

namespace modemsim::telnet {

// gtest looks up a PrintTo overload by argument-dependent lookup. Defining it in this namespace,
// outside the anonymous one, makes failed comparisons print each event's kind, codes and hex
// bytes.
void PrintTo(const Event& event, std::ostream* out) {
  switch (event.kind) {
    case Event::Kind::kData:
      *out << "data[" << testhex::ToHex(event.bytes) << "]";
      break;
    case Event::Kind::kOption:
      *out << "option(" << int{event.code} << ", " << int{event.option} << ")";
      break;
    case Event::Kind::kComPort:
      *out << "com-port(" << int{event.code} << ", [" << testhex::ToHex(event.bytes) << "])";
      break;
    case Event::Kind::kCommand:
      *out << "command(" << int{event.code} << ")";
      break;
  }
}

namespace {

using testhex::Hex;

// Data events next to each other joined: how the stream is cut into reads decides where
// data events end, and nothing else may depend on it.
std::vector<Event> Joined(const std::vector<Event>& events) {
  std::vector<Event> joined;
  for (const Event& event : events) {
    if (event.kind == Event::Kind::kData && !joined.empty() &&
        joined.back().kind == Event::Kind::kData) {
      // Two reads giving DataEvent("A") then DataEvent("B") end up as one DataEvent("AB"),
      // matching what a single read would produce.
      joined.back().bytes += event.bytes;
    } else {
      joined.push_back(event);
    }
  }
  return joined;
}

// wire holds the full byte stream. events holds what it must decode to once neighbouring data
// events are joined.
struct DecodeCase {
  const char* name;
  std::string wire;
  std::vector<Event> events;
};

std::vector<DecodeCase> DecodeCases() {
  // Hex turns space-separated hex pairs into raw bytes, so wires can hold 0xff and NUL.
  return {
      {"plain data", "AT\r", {DataEvent("AT\r")}},
      {"doubled IAC is one data byte", Hex("41 ff ff 42 ff ff"), {DataEvent(Hex("41 ff 42 ff"))}},
      {"each verb",
       Hex("ff fb 2c ff fc 01 ff fd 00 ff fe 03"),
       {OptionEvent(kWill, kComPortOption), OptionEvent(kWont, kEcho), OptionEvent(kDo, kBinary),
        OptionEvent(kDont, kSuppressGoAhead)}},
      {"pySerial's opening requests",
       Hex("ff fd 01 ff fb 03 ff fd 03 ff fd 2c ff fb 2c"),
       {OptionEvent(kDo, kEcho), OptionEvent(kWill, kSuppressGoAhead),
        OptionEvent(kDo, kSuppressGoAhead), OptionEvent(kDo, kComPortOption),
        OptionEvent(kWill, kComPortOption)}},
      {"pySerial's settings in one read",
       Hex("ff fa 2c 02 08 ff f0 ff fa 2c 03 01 ff f0 ff fa 2c 04 01 ff f0"),
       {ComPortEvent(kSetDatasize, Hex("08")), ComPortEvent(kSetParity, Hex("01")),
        ComPortEvent(kSetStopsize, Hex("01"))}},
      {"baud rate value",
       Hex("ff fa 2c 01 00 00 25 80 ff f0"),
       {ComPortEvent(kSetBaudrate, Hex("00 00 25 80"))}},
      {"doubled IAC inside a value",
       Hex("ff fa 2c 0b ff ff ff f0"),
       {ComPortEvent(kSetModemstateMask, Hex("ff"))}},
      {"command without a value", Hex("ff fa 2c 07 ff f0"), {ComPortEvent(kNotifyModemstate, "")}},
      {"COM-PORT-OPTION frame without a command", Hex("ff fa 2c ff f0 41"), {DataEvent("A")}},
      {"other option's subnegotiation skipped",
       Hex("41 ff fa 18 00 76 74 31 30 30 ff f0 42"),
       {DataEvent("AB")}},
      {"data on both sides of a command keeps its order",
       Hex("31 ff fa 2c 01 00 00 e1 00 ff f0 32 ff fb 00 33"),
       {DataEvent("1"), ComPortEvent(kSetBaudrate, Hex("00 00 e1 00")), DataEvent("2"),
        OptionEvent(kWill, kBinary), DataEvent("3")}},
      {"other commands",
       Hex("ff f1 41 ff f6"),
       {CommandEvent(241), DataEvent("A"), CommandEvent(246)}},
      {"data with IAC from the pySerial capture",
       Hex("ff ff 20 64 61 74 61 0d"),
       {DataEvent(Hex("ff 20 64 61 74 61 0d"))}},
      // A mask of 255 sent without doubling never closes its frame; the next command
      // ends it, and what follows decodes as sent.
      {"unclosed frame ended by the next command",
       Hex("ff fa 2c 0a ff ff f0 ff fa 2c 0b ff ff ff f0 ff fa 2c 07 ff f0"),
       {ComPortEvent(kSetModemstateMask, Hex("ff")), ComPortEvent(kNotifyModemstate, "")}},
      {"unclosed frame ended by a negotiation",
       Hex("ff fa 2c 01 00 ff fb 2c 41"),
       {OptionEvent(kWill, kComPortOption), DataEvent("A")}},
  };
}

TEST(TelnetDecoder, DecodesWholeAndSplitAtEveryPosition) {
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.name);
    {
      Decoder decoder;
      std::vector<Event> events;
      decoder.Feed(c.wire, events);
      // A single read is compared without Joined, so each run of data in it must come out as one
      // event.
      EXPECT_EQ(events, c.events) << "whole";
    }
    // Cuts run from 1 to size minus 1, so neither read is empty. A 3-byte wire is cut after bytes
    // 1 and 2.
    for (size_t cut = 1; cut < c.wire.size(); ++cut) {
      Decoder decoder;
      std::vector<Event> events;
      decoder.Feed(std::string_view(c.wire).substr(0, cut), events);
      decoder.Feed(std::string_view(c.wire).substr(cut), events);
      EXPECT_EQ(Joined(events), c.events) << "cut at " << cut;
    }
    Decoder decoder;
    std::vector<Event> events;
    // One byte per Feed call means all partial state, such as a pending 0xff or an open frame,
    // must carry over between calls.
    for (const char byte : c.wire)
      decoder.Feed(std::string_view(&byte, 1), events);
    EXPECT_EQ(Joined(events), c.events) << "byte by byte";
  }
}

// The "A" before a lone trailing 0xff is given out at once. The 0xff is held until the next read
// shows it was doubled, and it then leads that read's data event.
TEST(TelnetDecoder, DataComesOutAtTheEndOfEachRead) {
  Decoder decoder;
  std::vector<Event> events;
  decoder.Feed(Hex("41 ff"), events);
  EXPECT_EQ(events, std::vector<Event>{DataEvent("A")});
  events.clear();
  decoder.Feed(Hex("ff 42"), events);
  EXPECT_EQ(events, std::vector<Event>{DataEvent(Hex("ff 42"))});
}

// The value is three times the limit. Only kMaxSubnegotiation - 1 bytes are kept and the rest are
// dropped. The closing ff f0 is still seen, so the "A" after it decodes as data.
TEST(TelnetDecoder, LongSubnegotiationIsCutWithoutLosingTheStream) {
  const std::string text(3 * kMaxSubnegotiation, 'x');
  Decoder decoder;
  std::vector<Event> events;
  decoder.Feed(Hex("ff fa 2c 00") + text + Hex("ff f0 41"), events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Event::Kind::kComPort);
  EXPECT_EQ(events[0].code, kSignature);
  EXPECT_EQ(events[0].bytes, std::string(kMaxSubnegotiation - 1, 'x'));
  EXPECT_EQ(events[1], DataEvent("A"));
}

// Server bytes as ser2net 4.3.11 put them on the wire for pySerial on loopback.
TEST(TelnetEncoders, MatchCapturedServerBytes) {
  // Server replies add kServerOffset to the command code, which turns 01 into 65 here. 9600 is
  // 0x2580, so it is written as 00 00 25 80. 115200 is 0x1c200, written as 00 01 c2 00.
  EXPECT_EQ(EncodeComPort(kSetBaudrate + kServerOffset, BigEndian32(9600)),
            Hex("ff fa 2c 65 00 00 25 80 ff f0"));
  EXPECT_EQ(EncodeComPort(kSetBaudrate + kServerOffset, BigEndian32(115200)),
            Hex("ff fa 2c 65 00 01 c2 00 ff f0"));
  EXPECT_EQ(EncodeComPort(kSetDatasize + kServerOffset, Hex("07")), Hex("ff fa 2c 66 07 ff f0"));
  EXPECT_EQ(EncodeComPort(kSetControl + kServerOffset, Hex("05")), Hex("ff fa 2c 69 05 ff f0"));
  EXPECT_EQ(EncodeComPort(kPurgeData + kServerOffset, Hex("03")), Hex("ff fa 2c 70 03 ff f0"));
  EXPECT_EQ(EncodeComPort(kSignature + kServerOffset, "ser2net"),
            Hex("ff fa 2c 64 73 65 72 32 6e 65 74 ff f0"));
  // EncodeModemState is given only the state. The expected frame shows that it supplies command
  // byte 6b itself.
  EXPECT_EQ(EncodeModemState(0), Hex("ff fa 2c 6b 00 ff f0"));
  EXPECT_EQ(EncodeOption(kDo, kComPortOption), Hex("ff fd 2c"));
  EXPECT_EQ(EncodeOption(kWont, kComPortOption), Hex("ff fc 2c"));
  EXPECT_EQ(EncodeData(Hex("ff 0d 0a")), Hex("ff ff 0d 0a"));
}

TEST(TelnetEncoders, DoubleEveryIacInValues) {
  // As a client must send a mask of 255 (the capture's corrected run).
  EXPECT_EQ(EncodeComPort(kSetLinestateMask, Hex("ff")), Hex("ff fa 2c 0a ff ff ff f0"));
  // 0xFFFF becomes 00 00 ff ff. Each ff is then doubled, giving 00 00 ff ff ff ff.
  EXPECT_EQ(EncodeComPort(kSetBaudrate + kServerOffset, BigEndian32(0xFFFF)),
            Hex("ff fa 2c 65 00 00 ff ff ff ff ff f0"));
  EXPECT_EQ(EncodeData(Hex("ff ff")), Hex("ff ff ff ff"));
  // Empty data encodes to nothing, not to an empty frame.
  EXPECT_EQ(EncodeData(""), "");
}

TEST(TelnetEncoders, WhatIsEncodedDecodesBack) {
  // The value holds a bare ff and an ff f0 pair. Without doubling, these would end the frame early
  // inside the value.
  const std::string value = Hex("00 ff 10 ff ff f0");
  Decoder decoder;
  std::vector<Event> events;
  decoder.Feed(EncodeData(value) + EncodeComPort(kSetBaudrate, value), events);
  EXPECT_EQ(events, (std::vector<Event>{DataEvent(value), ComPortEvent(kSetBaudrate, value)}));
}

TEST(TelnetEncoders, BigEndianRoundTrip) {
  // 0xFFFFFFFF covers all-0xff bytes, and 0x01020304 has distinct bytes, so a swapped byte order
  // would show.
  for (const uint32_t value : {0u, 1u, 9600u, 115200u, 12345u, 0xFFFFFFFFu, 0x01020304u}) {
    EXPECT_EQ(ReadBigEndian32(BigEndian32(value)), value) << value;
  }
  EXPECT_EQ(BigEndian32(0x01020304), Hex("01 02 03 04"));
}

}  // namespace
}  // namespace modemsim::telnet
