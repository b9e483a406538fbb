// The line speed of a data call: a station's bytes reach the computer no faster than
// the CONNECT rate (10 bits a byte) on the scaled clock, hold while RTS is off, go out
// before the station's hang-up, and are lost when the call ends another way.
#include <gtest/gtest.h>

#include <chrono>

#include "common/clock.h"
#include "tests/modem-sim/modem_fixture.h"
#include "tools/modem-sim/scenario_values.h"

namespace modemsim {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The reply station's fill pattern.
std::string Fill(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<char>('A' + i % 26);
  return bytes;
}

json Number(const std::string& result, size_t fill, const std::string& then) {
  return json{
      {"result", result},
      {"delay_ms", 0},
      {"station",
       {{"trigger", "connect"}, {"answer_fill", fill}, {"then", then}, {"hang_up_delay_ms", 0}}}};
}

// A modem in a call whose CONNECT text has come; `data` is where the station's bytes
// begin in what the computer received, `dialled` when the dial command went in.
struct Call {
  explicit Call(const json& number) : m(json{{"numbers", {{"+79000000001", number}}}}) {
    m.QuietVerbose();
    m.SendAndWait("ATQ0\r", 20);
    const std::string connect = "\r\n" + number["result"].get<std::string>() + "\r\n";
    const size_t from = m.line_.received.size();
    dialled = Clock::now();
    m.Exchange("ATD+79000000001\r", connect);
    connected = m.line_.received.compare(from, connect.size(), connect) == 0;
    data = from + connect.size();
  }
  std::string Data() const { return m.line_.received.substr(data); }
  size_t DataSize() const { return m.line_.received.size() - data; }

  ModemFixture m;
  Clock::time_point dialled;
  bool connected = false;
  size_t data = 0;
};

TEST(CallPacing, AnAnswerTakesAtLeastItsLineTimeAtTheConnectRate) {
  struct Row {
    const char* result;
    size_t bytes;  // three seconds' worth at the rate
  };
  const Row rows[] = {
      {"CONNECT 9600", 2880},
      {"CONNECT", 2880},  // no number: 9600
      {"CONNECT 2400/RLP", 720},
      {"CONNECT 14400", 4320},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    Call call(Number(row.result, row.bytes, "keep"));
    ASSERT_TRUE(call.connected);
    ASSERT_TRUE(call.m.RunUntil([&] { return call.DataSize() >= row.bytes; }));
    const auto took = Clock::now() - call.dialled;
    EXPECT_EQ(call.Data(), Fill(row.bytes));
    EXPECT_GE(took, common::Scaled(std::chrono::seconds(3)));
  }
}

TEST(CallPacing, AnUnpacedCallSendsTheWholeAnswerWellWithinItsLineTime) {
  json number = Number("CONNECT 9600", 9600, "keep");  // ten seconds of line time
  number["paced"] = false;
  Call call(number);
  ASSERT_TRUE(call.connected);
  ASSERT_TRUE(call.m.RunUntil([&] { return call.DataSize() >= 9600; }));
  EXPECT_EQ(call.Data(), Fill(9600));
  EXPECT_LT(Clock::now() - call.dialled, common::Scaled(std::chrono::seconds(10)));
}

TEST(CallPacing, TheStationHangsUpOnlyOnceItsBytesHaveGoneOut) {
  Call call(Number("CONNECT 9600", 2880, "hang_up"));
  ASSERT_TRUE(call.connected);
  ASSERT_TRUE(call.m.RunUntil([&] { return call.m.events_.Has("hangup"); }));
  EXPECT_EQ(call.Data().substr(0, 2880), Fill(2880)) << "all of it before the line drops";
  EXPECT_GE(Clock::now() - call.dialled, common::Scaled(std::chrono::seconds(3)));
  EXPECT_FALSE(call.m.line_.signals.dcd);
  call.m.RunUntil([&] { return call.DataSize() >= 2880 + 14; });
  EXPECT_EQ(call.Data().substr(2880), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(call.m.events_.Last("hangup")["by"], "station");
}

TEST(CallPacing, RtsOffHoldsTheCallsDataUntilItComesBack) {
  Call call(Number("CONNECT 9600", 9600, "keep"));  // ten seconds of line time
  ASSERT_TRUE(call.connected);
  call.m.loop_.RunFor(std::chrono::milliseconds(5));
  call.m.SetRts(false);
  const size_t at_hold = call.DataSize();
  call.m.loop_.RunFor(std::chrono::milliseconds(30));
  EXPECT_EQ(call.DataSize(), at_hold) << "nothing while RTS is off";
  EXPECT_LT(at_hold, 9600u);
  const auto released = Clock::now();
  call.m.SetRts(true);
  ASSERT_TRUE(call.m.RunUntil([&] { return call.DataSize() >= 9600; }));
  EXPECT_EQ(call.Data(), Fill(9600)) << "nothing lost or doubled";
  // The held time does not come out as a burst: the rest takes its own line time.
  const auto rest_line_time = std::chrono::microseconds((9600 - at_hold) * 1'000'000 / 960);
  EXPECT_GE(Clock::now() - released, common::Scaled(rest_line_time));
}

TEST(CallPacing, TheComputersBytesReachTheStationAtTheLineSpeedToo) {
  // The station answers once the computer's bytes have paused for a second: with 2880
  // bytes on their way, that is after their three seconds of line time.
  json number = Number("CONNECT 9600", 0, "keep");
  number["station"] = {{"answer", "OK"}, {"gap_ms", 1000}, {"then", "keep"}};
  Call call(number);
  ASSERT_TRUE(call.connected);
  const auto sent = Clock::now();
  call.m.modem_.OnComputerBytes(std::string(2880, 'x'));
  ASSERT_TRUE(call.m.RunUntil([&] { return call.Data() == "OK"; }));
  EXPECT_GE(Clock::now() - sent, common::Scaled(std::chrono::seconds(3)));
}

TEST(CallPacing, WhatTheComputerSentBeforeItsDtrDropStillReachesTheStation) {
  json number = Number("CONNECT 9600", 0, "keep");
  number["station"] = {{"answer", "OK"}, {"then", "keep"}};
  Call call(number);
  ASSERT_TRUE(call.connected);
  call.m.modem_.OnComputerBytes(std::string(2880, 'x'));
  call.m.loop_.RunFor(std::chrono::milliseconds(2));
  call.m.SetDtr(false);
  const auto station = call.m.events_.Last("station");
  ASSERT_FALSE(station.is_null());
  EXPECT_EQ(station["received_hex"], HexText(std::string(2880, 'x'))) << "all of it, at once";
}

TEST(CallPacing, ADtrDropLosesTheBytesNotSentYet) {
  Call call(Number("CONNECT 9600", 9600, "keep"));
  ASSERT_TRUE(call.connected);
  call.m.loop_.RunFor(std::chrono::milliseconds(5));
  call.m.SetDtr(false);
  const size_t at_drop = call.DataSize();
  EXPECT_LT(at_drop, 9600u);
  call.m.loop_.RunFor(std::chrono::milliseconds(40));
  EXPECT_EQ(call.DataSize(), at_drop);
  EXPECT_EQ(call.m.events_.Last("hangup")["by"], "dtr");
}

}  // namespace
}  // namespace modemsim
