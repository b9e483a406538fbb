#include "tools/modem-sim/rfc2217_session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hex.h"
#include "recording_listener.h"
#include "tools/modem-sim/telnet_codec.h"

namespace modemsim {
namespace {

using namespace telnet;
using testhex::Hex;
using testhex::ToHex;
using Events = std::vector<std::string>;

const std::string kOffers = Hex("ff fb 00 ff fd 00 ff fb 03 ff fd 03 ff fb 2c ff fd 2c");

// Everything the session has for the client, taken as if written.
std::string Drain(Rfc2217Session& session) {
  std::string all;
  for (std::string_view next; !(next = session.output().Next()).empty();) {
    all += next;
    session.output().Consume(next.size());
  }
  return all;
}

std::string Command(uint8_t command, std::string_view value) {
  return EncodeComPort(command, value);
}

std::string Reply(uint8_t command, std::string_view value) {
  return EncodeComPort(command + kServerOffset, value);
}

class Rfc2217SessionTest : public ::testing::Test {
 protected:
  // A session with the offers written and COM-PORT-OPTION agreed, as pySerial leaves it.
  void Open(const ModemSignals& signals = {.cts = true}) {
    session_.emplace(listener_, signals);
    EXPECT_EQ(ToHex(Drain(*session_)), ToHex(kOffers));
    Exchange(Hex("ff fd 2c ff fb 2c"));
    listener_.TakeEvents();
  }

  std::string Exchange(std::string_view wire) {
    session_->Receive(wire);
    return Drain(*session_);
  }

  RecordingListener listener_;
  std::optional<Rfc2217Session> session_;
};

TEST_F(Rfc2217SessionTest, OffersItsOptionsAndReportsTheSettingsInForce) {
  session_.emplace(listener_, ModemSignals{});
  EXPECT_EQ(ToHex(Drain(*session_)), ToHex(kOffers));
  EXPECT_TRUE(listener_.TakeEvents().empty());
  session_->ReportSettings();
  EXPECT_EQ(listener_.TakeEvents(), (Events{"format 115200 8N1", "control dtr=1 rts=1 hw=0"}));
}

struct NegotiationCase {
  const char* name;
  std::string client;
  std::string server;
};

TEST(Rfc2217SessionNegotiation, AnswersOnlyWhatChangesState) {
  const std::vector<NegotiationCase> cases = {
      {"pySerial's requests crossing our offers",
       Hex("ff fd 01 ff fb 03 ff fd 03 ff fd 2c ff fb 2c"), Hex("ff fc 01 ff fa 2c 6b 00 ff f0")},
      {"unknown options refused", Hex("ff fb 18 ff fd 18 ff fd 1f"),
       Hex("ff fe 18 ff fc 18 ff fc 1f")},
      {"unknown option declined needs no answer", Hex("ff fc 18 ff fe 18"), ""},
      {"offer refused needs no answer", Hex("ff fe 00 ff fc 03"), ""},
      {"agreed option asked again", Hex("ff fd 00 ff fd 00 ff fb 00"), ""},
      {"agreed option turned off, then on again", Hex("ff fd 00 ff fe 00 ff fd 00"),
       Hex("ff fc 00 ff fb 00")},
      {"client's side turned off, then on again", Hex("ff fb 03 ff fc 03 ff fb 03"),
       Hex("ff fe 03 ff fd 03")},
  };
  for (const NegotiationCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingListener listener;
    Rfc2217Session session(listener, ModemSignals{});
    Drain(session);
    session.Receive(c.client);
    EXPECT_EQ(ToHex(Drain(session)), ToHex(c.server));
  }
}

struct ComPortCase {
  const char* name;
  std::string request;
  std::string reply;
  Events events;
};

TEST_F(Rfc2217SessionTest, AnswersEveryCommandWithTheValueInForce) {
  const std::vector<ComPortCase> cases = {
      {"baud rate",
       Command(kSetBaudrate, BigEndian32(9600)),
       Reply(kSetBaudrate, BigEndian32(9600)),
       {"format 9600 8N1"}},
      {"odd baud rate taken as it is",
       Command(kSetBaudrate, BigEndian32(12345)),
       Reply(kSetBaudrate, BigEndian32(12345)),
       {"format 12345 8N1"}},
      {"baud rate with a 255 byte",
       Command(kSetBaudrate, BigEndian32(0xFFFF)),
       Hex("ff fa 2c 65 00 00 ff ff ff ff ff f0"),
       {"format 65535 8N1"}},
      {"baud rate query",
       Command(kSetBaudrate, BigEndian32(0)),
       Reply(kSetBaudrate, BigEndian32(115200)),
       {}},
      {"baud rate of two bytes",
       Command(kSetBaudrate, Hex("25 80")),
       Reply(kSetBaudrate, BigEndian32(115200)),
       {}},
      {"same baud rate again",
       Command(kSetBaudrate, BigEndian32(115200)),
       Reply(kSetBaudrate, BigEndian32(115200)),
       {}},
      {"data size 7",
       Command(kSetDatasize, Hex("07")),
       Reply(kSetDatasize, Hex("07")),
       {"format 115200 7N1"}},
      {"data size 5",
       Command(kSetDatasize, Hex("05")),
       Reply(kSetDatasize, Hex("05")),
       {"format 115200 5N1"}},
      {"data size query", Command(kSetDatasize, Hex("00")), Reply(kSetDatasize, Hex("08")), {}},
      {"data size 9 refused", Command(kSetDatasize, Hex("09")), Reply(kSetDatasize, Hex("08")), {}},
      {"data size 4 refused", Command(kSetDatasize, Hex("04")), Reply(kSetDatasize, Hex("08")), {}},
      {"data size without a value", Command(kSetDatasize, ""), Reply(kSetDatasize, Hex("08")), {}},
      {"parity odd",
       Command(kSetParity, Hex("02")),
       Reply(kSetParity, Hex("02")),
       {"format 115200 8O1"}},
      {"parity even",
       Command(kSetParity, Hex("03")),
       Reply(kSetParity, Hex("03")),
       {"format 115200 8E1"}},
      {"parity mark",
       Command(kSetParity, Hex("04")),
       Reply(kSetParity, Hex("04")),
       {"format 115200 8M1"}},
      {"parity space",
       Command(kSetParity, Hex("05")),
       Reply(kSetParity, Hex("05")),
       {"format 115200 8S1"}},
      {"parity query", Command(kSetParity, Hex("00")), Reply(kSetParity, Hex("01")), {}},
      {"parity 6 refused", Command(kSetParity, Hex("06")), Reply(kSetParity, Hex("01")), {}},
      {"two stop bits",
       Command(kSetStopsize, Hex("02")),
       Reply(kSetStopsize, Hex("02")),
       {"format 115200 8N2"}},
      {"one and a half stop bits",
       Command(kSetStopsize, Hex("03")),
       Reply(kSetStopsize, Hex("03")),
       {"format 115200 8N1.5"}},
      {"stop size query", Command(kSetStopsize, Hex("00")), Reply(kSetStopsize, Hex("01")), {}},
      {"stop size 4 refused", Command(kSetStopsize, Hex("04")), Reply(kSetStopsize, Hex("01")), {}},
      {"flow query", Command(kSetControl, Hex("00")), Reply(kSetControl, Hex("01")), {}},
      {"hardware flow",
       Command(kSetControl, Hex("03")),
       Reply(kSetControl, Hex("03")),
       {"control dtr=1 rts=1 hw=1"}},
      {"XON/XOFF flow is not hardware flow",
       Command(kSetControl, Hex("02")),
       Reply(kSetControl, Hex("02")),
       {}},
      {"no flow again", Command(kSetControl, Hex("01")), Reply(kSetControl, Hex("01")), {}},
      {"DCD flow not offered", Command(kSetControl, Hex("11")), Reply(kSetControl, Hex("01")), {}},
      {"DSR flow not offered", Command(kSetControl, Hex("13")), Reply(kSetControl, Hex("01")), {}},
      {"inbound flow query", Command(kSetControl, Hex("0d")), Reply(kSetControl, Hex("0e")), {}},
      {"inbound hardware flow",
       Command(kSetControl, Hex("10")),
       Reply(kSetControl, Hex("10")),
       {"control dtr=1 rts=1 hw=1"}},
      {"DTR flow not offered", Command(kSetControl, Hex("12")), Reply(kSetControl, Hex("0e")), {}},
      {"DTR query", Command(kSetControl, Hex("07")), Reply(kSetControl, Hex("08")), {}},
      {"DTR off",
       Command(kSetControl, Hex("09")),
       Reply(kSetControl, Hex("09")),
       {"control dtr=0 rts=1 hw=0"}},
      {"DTR on while on", Command(kSetControl, Hex("08")), Reply(kSetControl, Hex("08")), {}},
      {"RTS query", Command(kSetControl, Hex("0a")), Reply(kSetControl, Hex("0b")), {}},
      {"RTS off",
       Command(kSetControl, Hex("0c")),
       Reply(kSetControl, Hex("0c")),
       {"control dtr=1 rts=0 hw=0"}},
      {"break query", Command(kSetControl, Hex("04")), Reply(kSetControl, Hex("06")), {}},
      {"break on", Command(kSetControl, Hex("05")), Reply(kSetControl, Hex("05")), {}},
      {"unknown control value", Command(kSetControl, Hex("14")), "", {}},
      {"purge receive buffer", Command(kPurgeData, Hex("01")), Reply(kPurgeData, Hex("01")), {}},
      {"purge transmit buffer", Command(kPurgeData, Hex("02")), Reply(kPurgeData, Hex("02")), {}},
      {"purge both", Command(kPurgeData, Hex("03")), Reply(kPurgeData, Hex("03")), {}},
      {"purge nothing", Command(kPurgeData, Hex("00")), "", {}},
      {"purge 4", Command(kPurgeData, Hex("04")), "", {}},
      {"line-state mask",
       Command(kSetLinestateMask, Hex("00")),
       Reply(kSetLinestateMask, Hex("00")),
       {}},
      {"modem-state mask",
       Command(kSetModemstateMask, Hex("80")),
       Reply(kSetModemstateMask, Hex("80")),
       {}},
      {"modem-state mask 255",
       Command(kSetModemstateMask, Hex("ff")),
       Hex("ff fa 2c 6f ff ff ff f0"),
       {}},
      {"modem-state mask without a value",
       Command(kSetModemstateMask, ""),
       Reply(kSetModemstateMask, Hex("ff")),
       {}},
      {"signature request", Command(kSignature, ""), Reply(kSignature, "modem-sim"), {}},
      {"client's own signature", Command(kSignature, "pyserial"), "", {}},
      {"modem-state poll", Command(kNotifyModemstate, ""), Reply(kNotifyModemstate, Hex("10")), {}},
      {"line-state from a client", Command(kNotifyLinestate, ""), "", {}},
      {"unknown command", Command(0x20, Hex("01")), "", {}},
  };
  for (const ComPortCase& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    EXPECT_EQ(ToHex(Exchange(c.request)), ToHex(c.reply));
    EXPECT_EQ(listener_.TakeEvents(), c.events);
  }
}

TEST_F(Rfc2217SessionTest, SettingsAddUpAndQueriesSeeThem) {
  Open();
  Exchange(Command(kSetBaudrate, BigEndian32(57600)) + Command(kSetDatasize, Hex("07")) +
           Command(kSetParity, Hex("03")) + Command(kSetStopsize, Hex("02")));
  EXPECT_EQ(listener_.TakeEvents(), (Events{"format 57600 8N1", "format 57600 7N1",
                                            "format 57600 7E1", "format 57600 7E2"}));
  EXPECT_EQ(
      ToHex(Exchange(Command(kSetBaudrate, BigEndian32(0)) + Command(kSetDatasize, Hex("00")) +
                     Command(kSetParity, Hex("00")) + Command(kSetStopsize, Hex("00")))),
      ToHex(Reply(kSetBaudrate, BigEndian32(57600)) + Reply(kSetDatasize, Hex("07")) +
            Reply(kSetParity, Hex("03")) + Reply(kSetStopsize, Hex("02"))));
  EXPECT_EQ(session_->format(), (LineFormat{57600, 7, Parity::kEven, StopBits::kTwo}));
}

TEST_F(Rfc2217SessionTest, ControlChangesAreReportedOnceEach) {
  Open();
  Exchange(Command(kSetControl, Hex("09")) + Command(kSetControl, Hex("09")) +
           Command(kSetControl, Hex("0c")) + Command(kSetControl, Hex("03")) +
           Command(kSetControl, Hex("08")) + Command(kSetControl, Hex("01")));
  EXPECT_EQ(listener_.TakeEvents(), (Events{"control dtr=0 rts=1 hw=0", "control dtr=0 rts=0 hw=0",
                                            "control dtr=0 rts=0 hw=1", "control dtr=1 rts=0 hw=1",
                                            "control dtr=1 rts=0 hw=0"}));
  // Hardware flow set both ways, then only the inbound half turned off.
  Exchange(Command(kSetControl, Hex("03")) + Command(kSetControl, Hex("0e")));
  EXPECT_EQ(listener_.TakeEvents(), (Events{"control dtr=1 rts=0 hw=1"}));
  EXPECT_EQ(ToHex(Exchange(Command(kSetControl, Hex("00")) + Command(kSetControl, Hex("0d")) +
                           Command(kSetControl, Hex("07")) + Command(kSetControl, Hex("0a")))),
            ToHex(Reply(kSetControl, Hex("03")) + Reply(kSetControl, Hex("0e")) +
                  Reply(kSetControl, Hex("08")) + Reply(kSetControl, Hex("0c"))));
}

TEST_F(Rfc2217SessionTest, BreakIsKeptAndAcknowledged) {
  Open();
  EXPECT_EQ(ToHex(Exchange(Command(kSetControl, Hex("05")) + Command(kSetControl, Hex("04")) +
                           Command(kSetControl, Hex("06")) + Command(kSetControl, Hex("04")))),
            ToHex(Reply(kSetControl, Hex("05")) + Reply(kSetControl, Hex("05")) +
                  Reply(kSetControl, Hex("06")) + Reply(kSetControl, Hex("06"))));
  EXPECT_TRUE(listener_.TakeEvents().empty());
}

TEST_F(Rfc2217SessionTest, DataPassesBothWaysWithIacDoubledOnTheWire) {
  Open();
  EXPECT_EQ(Exchange(Hex("41 54 ff ff 0d")), "");
  EXPECT_EQ(ToHex(listener_.TakeBytes()), "41 54 ff 0d");
  session_->Send(Hex("ff 0d 0a 4f 4b"));
  EXPECT_EQ(ToHex(Drain(*session_)), "ff ff 0d 0a 4f 4b");
}

TEST(Rfc2217SessionModemState, AnnouncedOnceWhenComPortOptionIsAgreed) {
  RecordingListener listener;
  Rfc2217Session session(listener, ModemSignals{.dsr = true, .cts = true});
  Drain(session);
  session.Receive(Hex("ff fb 2c"));
  EXPECT_EQ(ToHex(Drain(session)), ToHex(EncodeModemState(0x30)));
  session.Receive(Hex("ff fd 2c"));
  EXPECT_EQ(Drain(session), "");
}

TEST(Rfc2217SessionModemState, AnnouncedBeforeTheFirstCommandOfAClientThatNeverAsked) {
  // pySerial takes our offers for answers when they arrive before it sent its requests,
  // and then never sends them.
  RecordingListener listener;
  Rfc2217Session session(listener, ModemSignals{.dcd = true});
  Drain(session);
  session.Receive(Command(kSetBaudrate, BigEndian32(9600)));
  EXPECT_EQ(ToHex(Drain(session)),
            ToHex(EncodeModemState(0x80) + Reply(kSetBaudrate, BigEndian32(9600))));
  session.SetSignals(ModemSignals{});
  EXPECT_EQ(ToHex(Drain(session)), ToHex(EncodeModemState(0x08)));
}

TEST(Rfc2217SessionModemState, NothingIsNotifiedBeforeComPortOptionNorAfterItIsRefused) {
  RecordingListener listener;
  Rfc2217Session session(listener, ModemSignals{});
  Drain(session);
  session.SetSignals(ModemSignals{.cts = true});
  EXPECT_EQ(Drain(session), "");
  session.Receive(Hex("ff fb 2c"));
  EXPECT_EQ(ToHex(Drain(session)), ToHex(EncodeModemState(0x10)));  // the state as it is now
  session.Receive(Command(kSetBaudrate, BigEndian32(0)) + Hex("ff fc 2c ff fe 2c"));
  Drain(session);
  session.SetSignals(ModemSignals{});
  EXPECT_EQ(Drain(session), "");
}

struct SignalCase {
  const char* name;
  ModemSignals before;
  ModemSignals after;
  uint8_t mask;
  std::string sent;
};

TEST_F(Rfc2217SessionTest, SignalChangesAreNotifiedWithTheirDeltasThroughTheMask) {
  const ModemSignals none{};
  const ModemSignals all{.dsr = true, .dcd = true, .cts = true, .ri = true};
  const std::vector<SignalCase> cases = {
      {"DSR and DCD on", none, {.dsr = true, .dcd = true}, 0xFF, EncodeModemState(0xAA)},
      {"CTS off", {.cts = true}, none, 0xFF, EncodeModemState(0x01)},
      {"CTS on with DSR kept",
       {.dsr = true},
       {.dsr = true, .cts = true},
       0xFF,
       EncodeModemState(0x31)},
      {"ring starts: no delta bit for a leading edge",
       none,
       {.ri = true},
       0xFF,
       EncodeModemState(0x40)},
      {"ring ends", {.ri = true}, none, 0xFF, EncodeModemState(0x04)},
      {"everything on", none, all, 0xFF, EncodeModemState(0xFB)},
      {"no change", all, all, 0xFF, ""},
      {"mask 0 sends nothing", none, all, 0x00, ""},
      {"masked to deltas", {.dsr = true}, none, 0x0F, EncodeModemState(0x02)},
      {"masked to states, all off: nothing", {.dsr = true}, none, 0xF0, ""},
      {"mask keeps DCD only", none, {.dsr = true, .dcd = true}, 0x88, EncodeModemState(0x88)},
      {"mask without the changed line", none, {.cts = true}, 0x80, ""},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.before);
    Exchange(Command(kSetModemstateMask, std::string(1, static_cast<char>(c.mask))));
    session_->SetSignals(c.after);
    EXPECT_EQ(ToHex(Drain(*session_)), ToHex(c.sent));
  }
}

TEST_F(Rfc2217SessionTest, APollIsAnsweredWhateverTheMask) {
  Open({.dsr = true});
  Exchange(Command(kSetModemstateMask, Hex("00")));
  EXPECT_EQ(ToHex(Exchange(Command(kNotifyModemstate, ""))),
            ToHex(Reply(kNotifyModemstate, Hex("20"))));
}

TEST_F(Rfc2217SessionTest, SuspendHoldsEverythingUntilResume) {
  Open();
  EXPECT_EQ(Exchange(Command(kFlowcontrolSuspend, "")), "");
  session_->Send("RING");
  session_->SetSignals({.dcd = true, .cts = true});
  EXPECT_EQ(ToHex(Exchange(Command(kSetBaudrate, BigEndian32(0)))), "");
  EXPECT_EQ(ToHex(Exchange(Command(kFlowcontrolResume, ""))),
            ToHex("RING" + EncodeModemState(0x98) + Reply(kSetBaudrate, BigEndian32(115200))));
}

TEST_F(Rfc2217SessionTest, PurgeOfTheReceiveBufferDropsUnsentModemData) {
  Open();
  Exchange(Command(kFlowcontrolSuspend, ""));
  session_->Send("stale");
  session_->SetSignals({});
  session_->Receive(Command(kPurgeData, Hex("02")));
  session_->Receive(Command(kPurgeData, Hex("01")));
  session_->Send("fresh");
  EXPECT_EQ(ToHex(Exchange(Command(kFlowcontrolResume, ""))),
            ToHex(EncodeModemState(0x01) + Reply(kPurgeData, Hex("02")) +
                  Reply(kPurgeData, Hex("01")) + "fresh"));
}

}  // namespace
}  // namespace modemsim
