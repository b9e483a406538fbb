// The modem as the driver will meet it: the replies its initialisation relies on,
// rate and format mismatches, calls and hang-ups, the result-code modes, restarts.
#include "tools/modem-sim/modem.h"

#include <gtest/gtest.h>

#include "tests/modem-sim/modem_fixture.h"

namespace modemsim {
namespace {

using nlohmann::json;

// True only when every byte has its top bit set, the mark of a rate or format mismatch; a single
// 7-bit byte such as 'A' (0x41) makes it false.
bool AllNoise(const std::string& bytes) {
  for (char c : bytes) {
    // The cast keeps the test independent of whether char is signed.
    if ((static_cast<unsigned char>(c) & 0x80) == 0) return false;
  }
  // An empty reply is not noise: silence must not pass for a mismatch.
  return !bytes.empty();
}

// Replays the driver's start-up line by line, then its settings, checking only the reply prefixes
// the driver waits for.
TEST(Modem, AnswersTheInitialisationExactlyAsTheDriverExpects) {
  ModemFixture m(json{{"modem", {{"restart_ms", 200}}}});
  struct Step {
    const char* command;
    const char* reply_begins;  // what the driver waits for; nullptr: no reply is awaited
  };
  const Step steps[] = {
      {"\x1b", nullptr},
      {"\x03", nullptr},
      {"ATH;E0;Q1;V1;+CMEE=1\r", nullptr},
      {"AT+IPR=115200;+IPR?\r", "\r\n+IPR: 115200\r\n"},
      {"AT+ICF=3,4;+ICF?\r", "\r\n+ICF: 3,4\r\n"},
      {"AT+IFC=2,2;+IFC?\r", "\r\n+IFC: 2,2\r\n"},
      {"AT+CGCLASS=\"B\"\r", nullptr},
      {"AT&W; +CFUN=1\r", nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    const std::string out = m.SendAndWait(step.command, 20);
    if (step.reply_begins != nullptr) {
      // rfind with position 0 can only match at the start, so this is a starts-with test on the
      // reply.
      EXPECT_EQ(out.rfind(step.reply_begins, 0), 0u) << out;
    }
  }
  // The last step stores the profile and restarts with +CFUN=1; the settings below are sent only
  // once the modem has emitted "ready".
  ASSERT_TRUE(m.RunUntil([&] { return m.events_.Has("ready"); }));

  // Each line sets a value and queries it in the same line, so the query shows the setting took
  // effect.
  const Step settings[] = {
      {"ATE0;Q1;V1;+CMEE=1;+CPAS\r", "\r\n+CPAS: 0\r\n"},
      {"AT+CRC=1          ; +CRC?\r", "\r\n+CRC: 1\r\n"},
      {"AT+CCWA=0         ; +CCWA?\r", "\r\n+CCWA: 0\r\n"},
      {"AT+CR=0           ; +CR?\r", "\r\n+CR: 0\r\n"},
      {"AT+DR=0           ; +DR?\r", "\r\n+DR: 0\r\n"},
      {"AT+ILRR=0         ; +ILRR?\r", "\r\n+ILRR: 0\r\n"},
      {"AT+CREG=0         ; +CREG?\r", "\r\n+CREG: 0,"},
      {"AT+CSSN=0,0       ; +CSSN?\r", "\r\n+CSSN: 0,0\r\n"},
      {"AT+CAOC=1         ; +CAOC?\r", "\r\n+CAOC: 1\r\n"},
      {"AT+CNMI=2,1,0,0,0 ; +CNMI?\r", "\r\n+CNMI: 2,1,0,0,0\r\n"},
      {"AT+WIND=0         ; +WIND?\r", "\r\n+WIND: 0\r\n"},
      {"AT+WBCM=0,0       ; +WBCM?\r", "\r\n+WBCM: 0,0,"},
      {"AT+CMER=0,0,0,0,0 ; +CMER?\r", "\r\n+CMER: "},
      {"AT+CSCS=\"PCCP437\";+CSCS?\r", "\r\n+CSCS: \"PCCP437\"\r\n"},
      {"AT+CCUG=0,0,0     ; +CCUG?\r", "\r\n+CCUG: 0,0,0\r\n"},
      {"AT+CBST=71,0,1    ; +CBST?\r", "\r\n+CBST: 71,0,1\r\n"},
      {"AT+FCLASS=0       ; +FCLASS?\r", "\r\n+FCLASS: 0\r\n"},
      {"AT+DS=3,0,2048,20 ; +DS?\r", "\r\n+DS: 3,0,2048,20\r\n"},
      {"AT+CMEC=2,0,0     ; +CMEC?\r", "\r\n+CMEC: 2,0,0\r\n"},
      {"AT+CSMP=1,167,0,0 ; +CSMP?\r", "\r\n+CSMP: 1,167,0,0\r\n"},
      {"AT+CSDH=1         ; +CSDH?\r", "\r\n+CSDH: 1\r\n"},
      {"AT+CSMS=0         ; +CSMS?\r", "\r\n+CSMS: 0,"},
      {"AT+CRLP=61,61,48,6,1; +CRLP?\r", "\r\n+CRLP: 61,61,48,6,1\r\n"},
      {"AT+CPMS=\"SM\",\"SM\",\"SM\"; +CPMS?\r", "\r\n+CPMS: \"SM\","},
      {"AT+WPCS=\"TRANSPARENT\"; +WPCS?\r", "\r\n+WPCS: \"TRANSPARENT\"\r\n"},
      {"AT+WBHV=0,0; +WBHV=1,0; +WBHV=2,0; +WBHV?\r",
       "\r\n+WBHV: 0,0\r\n+WBHV: 1,0\r\n+WBHV: 2,0\r\n"},
      {"ATS0=0; %C0; +DOPT=0,0; +CCED=2; +CSCB=1; +CLIP=0; +COLP=0; +CLIR=2; +CALA=\"\",16; "
       "+CALA=\"\",15; +CALA=\"\",14; +CALA=\"\",13; +CALA=\"\",12; +CALA=\"\",11; +CALA=\"\",10; "
       "+CALA=\"\",9; +CALA=\"\",8; +CALA=\"\",7; +CALA=\"\",6; +CALA=\"\",5; +CALA=\"\",4; "
       "+CALA=\"\",3; +CALA=\"\",2; +CALA=\"\",1\r",
       nullptr},
  };
  for (const Step& step : settings) {
    SCOPED_TRACE(step.command);
    const std::string out = m.SendAndWait(step.command, 20);
    if (step.reply_begins != nullptr) {
      // The driver reads until its register ends with the reply: it may come after the
      // answer to the setting itself ("+CSMS: 1,1,1" before "+CSMS: 0,1,1,1").
      EXPECT_NE(out.find(step.reply_begins), std::string::npos) << out;
      // Q1 from the start-up is still in force, so even a successful line brings no final OK.
      EXPECT_EQ(out.find("OK"), std::string::npos) << "Q1 keeps the result codes back";
    } else {
      // Rows without an awaited reply must produce no bytes at all.
      EXPECT_EQ(out, "") << "a line with no error is answered by nothing under Q1";
    }
  }
  // The reply carries no echo of the command because echo was still off when the line was typed;
  // E1 and Q0 apply from the next line.
  EXPECT_EQ(m.SendAndWait("ATE1; Q0; &W; +CGMI\r", 20), "\r\n WAVECOM MODEM\r\n\r\nOK\r\n");
  // Echo is back on.
  EXPECT_EQ(m.Exchange("AT\r", "OK\r\n"), "AT\r\r\nOK\r\n");
}

// The modem starts at 9600 while the computer is set to 115200, so each side hears the other as
// noise.
TEST(Modem, AMismatchTurnsEverythingIntoNoiseUntilBothSidesAgree) {
  ModemFixture m(json{{"modem", {{"ipr", 9600}}}});
  m.SetFormat(115200);
  const std::string noise = m.SendAndWait("AT\r", 20);
  EXPECT_TRUE(AllNoise(noise)) << noise;
  // The query never reaches the modem intact, so no +IPR answer can come back.
  EXPECT_EQ(m.SendAndWait("AT+IPR?\r", 20).find("+IPR"), std::string::npos);

  // With both sides at 9600 the exchange is clean again.
  m.SetFormat(9600);
  EXPECT_EQ(m.Exchange("AT\r", "OK\r\n"), "AT\r\r\nOK\r\n");
  // The switch answers at the old rate and takes effect after it.
  EXPECT_EQ(m.Exchange("AT+IPR=115200;+ICF=3,4\r", "OK\r\n"), "AT+IPR=115200;+ICF=3,4\r\r\nOK\r\n");
  // After the switch the modem runs at 115200 with +ICF=3,4 while the computer is still at 9600,
  // so the reply is noise again.
  EXPECT_TRUE(AllNoise(m.SendAndWait("AT\r", 20)));
  // Following the modem to 115200 restores plain replies.
  m.SetFormat(115200);
  EXPECT_EQ(m.Exchange("AT\r", "OK\r\n"), "AT\r\r\nOK\r\n");

  // The byte format counts as well: 8E1 on the modem, 8N1 on the computer.
  EXPECT_EQ(m.Exchange("AT+ICF=2,1\r", "OK\r\n"), "AT+ICF=2,1\r\r\nOK\r\n");
  // Same rate but differing parity is still enough to turn the reply into noise.
  EXPECT_TRUE(AllNoise(m.SendAndWait("AT\r", 20)));
  // Matching 8E1 on the computer side makes the modem understood once more.
  m.SetFormat(115200, 8, Parity::kEven);
  EXPECT_EQ(m.Exchange("AT\r", "OK\r\n"), "AT\r\r\nOK\r\n");
  // The same mismatch gives the same noise every time.
  m.SetFormat(300);
  // A 300 baud computer against a 115200 modem must yield identical bytes on two identical sends,
  // so the noise is deterministic.
  EXPECT_EQ(m.SendAndWait("ATI\r", 20), m.SendAndWait("ATI\r", 20));
}

// Rows run in order on one modem, and each row's state (echo, CMEE, V, Q) carries into the next.
TEST(Modem, ResultCodesFollowQuietVerboseAndCmee) {
  ModemFixture m;
  struct Row {
    const char* send;
    const char* expected;
  };
  // Unknown commands stay plain ERROR (or 4 under V0) even with CMEE=1, while a bad parameter such
  // as +IPR=1234 becomes "+CME ERROR: 3"; Q1 keeps information lines but drops the final code.
  const Row rows[] = {
      {"ATE0\r", "ATE0\r\r\nOK\r\n"},
      {"AT+NOSUCH\r", "\r\nERROR\r\n"},
      {"AT+IPR=1234\r", "\r\nERROR\r\n"},
      {"AT+CMEE=1\r", "\r\nOK\r\n"},
      {"AT+IPR=1234\r", "\r\n+CME ERROR: 3\r\n"},
      {"AT+IPR?;+ICF?\r", "\r\n+IPR: 115200\r\n\r\n+ICF: 3,4\r\n\r\nOK\r\n"},
      {"ATV0\r", "0\r"},
      {"AT+NOSUCH\r", "4\r"},
      {"AT+CRC?\r", "+CRC: 0\r\n0\r"},
      {"ATQ1\r", ""},
      {"AT+CRC?\r", "+CRC: 0\r\n"},
      {"ATQ0V1\r", "\r\nOK\r\n"},
      {"ATE0Q0V1X\r", "\r\nERROR\r\n"},
      {"AT\x03"
       "AT\r",
       "\r\nOK\r\n"},  // Ctrl-C abandons the half-typed line
      {"AT+CR\x1b"
       "AT\r",
       "\r\nOK\r\n"},
  };
  // Twenty ms of loop per row is enough for each reply; the table order is part of the test.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.send);
    EXPECT_EQ(m.SendAndWait(row.send, 20), row.expected);
  }
}

// Checks that +CFUN=1 takes the modem offline and that it comes back with the profile saved by &W,
// not the running settings.
TEST(Modem, RestartIsSilentThenRestoresTheStoredProfile) {
  ModemFixture m(json{{"modem", {{"restart_ms", 50000}}}});  // 500 ms at the tests' scale
  // The command is echoed because echo was on when it was typed; &W stores the echo-off state.
  EXPECT_EQ(m.Exchange("ATE0&W\r", "OK\r\n"), "ATE0&W\r\r\nOK\r\n");
  // ATE1 is not echoed, as echo was off while it was typed, and changes only the running state.
  EXPECT_EQ(m.Exchange("ATE1\r", "OK\r\n"), "\r\nOK\r\n");
  // Echo is on now, so the restart command is echoed before the modem goes quiet.
  EXPECT_EQ(m.Exchange("AT+CFUN=1\r", "OK\r\n"), "AT+CFUN=1\r\r\nOK\r\n");
  EXPECT_FALSE(m.line_.signals.cts) << "not ready while it restarts";
  // During the restart a command gets no answer at all.
  EXPECT_EQ(m.SendAndWait("AT\r", 1), "");
  // The "ready" event marks the end of the restart; RunUntil gives it up to 3 s of wall time.
  ASSERT_TRUE(m.RunUntil([&] { return m.events_.Has("ready"); }));
  EXPECT_TRUE(m.line_.signals.cts);
  EXPECT_EQ(m.Exchange("AT\r", "OK\r\n"), "\r\nOK\r\n") << "echo is off again, as stored";
}

// Numbers the call tests dial, each with the result the modem reports; +79161234567 has a station
// that answers then hangs up, and +79160000005 a station that sends 8192 bytes on connect and
// keeps the line.
json CallScenario() {
  return json{
      {"numbers",
       {{"+79161234567",
         {{"result", "CONNECT 9600"},
          {"delay_ms", 500},
          {"station", {{"answer", "HELLO"}, {"gap_ms", 500}}}}},
        {"+79160000001", {{"result", "BUSY"}}},
        {"+79160000002", {{"result", "NO ANSWER"}}},
        {"+79160000003", {{"result", "CONNECT 19200"}, {"dsr", false}}},
        {"+79160000004", {{"result", "silence"}}},
        {"+79160000005",
         {{"result", "CONNECT 9600"},
          {"station", {{"trigger", "connect"}, {"answer_fill", 8192}, {"then", "keep"}}}}}}}};
}

// Drives one modem through several dials and the line states each leaves behind.
TEST(Modem, DialResultsComeFromTheScenario) {
  ModemFixture m(CallScenario());
  // QuietVerbose turns echo off and result codes off; ATQ0 brings the result codes back so dial
  // results are visible.
  m.QuietVerbose();
  m.SendAndWait("ATQ0\r", 20);
  struct Row {
    const char* dial;
    const char* reply;
  };
  const Row rows[] = {
      {"ATD+79160000001\r", "\r\nBUSY\r\n"},
      {"ATD+79160000002\r", "\r\nNO ANSWER\r\n"},
      {"ATD+79169999999\r", "\r\nNO CARRIER\r\n"},  // a number the scenario does not know
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dial);
    EXPECT_EQ(m.Exchange(row.dial, row.reply), row.reply);
    // A dial that does not connect must never raise DCD.
    EXPECT_FALSE(m.line_.signals.dcd);
  }
  // Waiting for "19200\r\n" rather than just a line end makes sure the full CONNECT line has
  // arrived.
  EXPECT_EQ(m.Exchange("ATD+79160000003\r", "19200\r\n"), "\r\nCONNECT 19200\r\n");
  EXPECT_TRUE(m.line_.signals.dcd);
  EXPECT_FALSE(m.line_.signals.dsr) << "this number connects without DSR";
  // Dropping DTR ends the call and takes DCD down straight away, with no loop run in between.
  m.SetDtr(false);
  EXPECT_FALSE(m.line_.signals.dcd);
  // DTR is raised again so the following dial is made with the computer ready.
  m.SetDtr(true);

  // A "silence" number gives no result within 50 ms, leaving the dial in progress.
  EXPECT_EQ(m.SendAndWait("ATD+79160000004\r", 50), "") << "silence";
  // Any byte from the computer while dialling aborts it with NO CARRIER.
  EXPECT_EQ(m.Exchange("x", "CARRIER\r\n"), "\r\nNO CARRIER\r\n") << "a character aborts dialling";
}

TEST(Modem, TheReplyStationAnswersThenHangsUp) {
  ModemFixture m(CallScenario());
  m.QuietVerbose();
  m.SendAndWait("ATQ0\r", 20);
  EXPECT_EQ(m.Exchange("ATD+79161234567\r", "9600\r\n"), "\r\nCONNECT 9600\r\n");
  EXPECT_TRUE(m.line_.signals.dcd);
  EXPECT_TRUE(m.line_.signals.dsr);
  // The length is given explicitly so the embedded NUL and 0xff reach the station; a C string
  // would stop at the NUL.
  EXPECT_EQ(m.Exchange(std::string("AB\r\n\0\xff", 6), "NO CARRIER\r\n"),
            "HELLO\r\nNO CARRIER\r\n");
  EXPECT_FALSE(m.line_.signals.dcd);
  EXPECT_FALSE(m.line_.signals.dsr);
  const auto station = m.events_.Last("station");
  // The station's event records the six sent bytes in hex, NUL and 0xff included.
  EXPECT_EQ(station["received_hex"], "41420d0a00ff");
  // The hang-up event names the station as the side that ended the call.
  EXPECT_EQ(m.events_.Last("hangup")["by"], "station");
  // Back in command state.
  EXPECT_EQ(m.Exchange("AT\r", "OK\r\n"), "\r\nOK\r\n");
}

// Checks that with &D2 a DTR drop ends the call and lowers DCD and DSR, and that &D0 ignores it.
TEST(Modem, ADtrDropEndsTheCallAndDropsTheLines) {
  ModemFixture m(CallScenario());
  m.QuietVerbose();
  // &D2 makes a DTR drop hang up the call.
  m.SendAndWait("ATQ0&D2\r", 20);
  const size_t before = m.line_.received.size();
  m.Exchange("ATD+79160000005\r", "9600\r\n");
  // For example, with before at 100 the expected size is 100 + 16 for "\r\nCONNECT 9600\r\n" +
  // 8192 fill bytes = 8308.
  const size_t expected = before + std::string("\r\nCONNECT 9600\r\n").size() + 8192;
  // Waiting for all the fill bytes shows the station is still on the line when DTR drops.
  ASSERT_TRUE(m.RunUntil([&] { return m.line_.received.size() >= expected; }));
  EXPECT_TRUE(m.line_.signals.dcd) << "this station keeps the line";
  m.SetDtr(false);
  EXPECT_FALSE(m.line_.signals.dcd);
  EXPECT_FALSE(m.line_.signals.dsr);
  // The hang-up event names DTR as the cause.
  EXPECT_EQ(m.events_.Last("hangup")["by"], "dtr");
  m.SetDtr(true);
  EXPECT_EQ(m.Exchange("AT\r", "OK\r\n"), "\r\nOK\r\n");

  // With &D0 the modem ignores DTR.
  m.SendAndWait("AT&D0\r", 20);
  m.Exchange("ATD+79160000005\r", "9600\r\n");
  m.SetDtr(false);
  // Under &D0 the DTR drop leaves the call and DCD up.
  EXPECT_TRUE(m.line_.signals.dcd);
}

// The scenario starts with CTS off and holds DCD and DSR for a while after a hang-up.
TEST(Modem, HeldLinesAndFlowControlFaults) {
  ModemFixture m(json{{"modem", {{"cts", false}, {"hold_lines_ms", 5000}}},
                      {"numbers", {{"+79161234567", {{"result", "CONNECT 9600"}}}}}});
  // CTS is already off right after construction, before any command.
  EXPECT_FALSE(m.line_.signals.cts);
  m.QuietVerbose();
  m.SendAndWait("ATQ0\r", 20);
  m.Exchange("ATD+79161234567\r", "9600\r\n");
  m.SetDtr(false);
  // Right after the hang-up the lines are still held up.
  EXPECT_TRUE(m.line_.signals.dcd) << "held after the hang-up";
  EXPECT_TRUE(m.line_.signals.dsr);
  // The held lines fall on their own once the hold time has passed in loop time.
  ASSERT_TRUE(m.RunUntil([&] { return !m.line_.signals.dcd; }));
  EXPECT_FALSE(m.line_.signals.dsr);

  // +IFC=2,2: nothing goes out while the computer holds RTS off.
  m.SetDtr(true);
  // Under +IFC=2,2 the modem keeps its reply back while RTS is off.
  m.SetRts(false);
  EXPECT_EQ(m.SendAndWait("AT\r", 30), "");
  const size_t before = m.line_.received.size();
  m.SetRts(true);
  // No loop step runs between raising RTS and this check, so the held reply must go out within the
  // control change itself.
  EXPECT_EQ(m.line_.received.substr(before), "\r\nOK\r\n");
}

// Scripted answers override the modem's own for the listed commands, including delays and error
// results.
TEST(Modem, ScriptedAnswersReplaceTheModemsOwn) {
  ModemFixture m(json{{"modem",
                       {{"answers",
                         {{"+CRC?", {{"lines", {"+CRC: 0"}}}},
                          {"+CGMI", {{"lines", {"SOMEONE ELSE"}}, {"delay_ms", 30000}}},
                          {"+CPAS", {{"final", "error"}, {"cme_error", 515}}}}}}}});
  m.SendAndWait("ATE0+CMEE=1\r", 20);
  // The scripted "+CRC: 0" is returned even though +CRC=1 was just set in the same line.
  EXPECT_EQ(m.SendAndWait("AT+CRC=1;+CRC?\r", 20), "\r\n+CRC: 0\r\n\r\nOK\r\n");
  // Five ms of loop is short of the scripted delay, so nothing has arrived yet.
  EXPECT_EQ(m.SendAndWait("AT+CGMI\r", 5), "") << "not before its delay";
  // Sending no bytes just runs the loop until the delayed scripted answer and its OK arrive.
  EXPECT_EQ(m.Exchange("", "OK\r\n"), "\r\nSOMEONE ELSE\r\n\r\nOK\r\n");
  // A scripted error with CMEE=1 comes out as the scripted CME code.
  EXPECT_EQ(m.SendAndWait("AT+CPAS\r", 20), "\r\n+CME ERROR: 515\r\n");

  // A silent modem answers nothing, even a bare AT.
  ModemFixture silent(json{{"modem", {{"silent", true}}}});
  EXPECT_EQ(silent.SendAndWait("AT\r", 30), "");
}

// What the computer heard: nothing, the bytes as sent, noise of a rate mismatch, or
// garbage of the same length.
enum class Heard { kNothing, kPlain, kNoise, kGarbage };

// Noise and garbage both keep the sent length; garbage is told apart from noise by containing at
// least one 7-bit byte.
void ExpectHeard(const std::string& got, const std::string& sent, Heard heard) {
  switch (heard) {
    case Heard::kNothing:
      EXPECT_EQ(got, "");
      break;
    case Heard::kPlain:
      EXPECT_EQ(got, sent);
      break;
    case Heard::kNoise:
      EXPECT_EQ(got.size(), sent.size());
      EXPECT_TRUE(AllNoise(got)) << got;
      break;
    case Heard::kGarbage:
      EXPECT_EQ(got.size(), sent.size());
      EXPECT_NE(got, sent);
      EXPECT_FALSE(AllNoise(got)) << "random bytes, not a mismatch's noise";
      break;
  }
}

// Each row installs one modem fault starting at dial 2 and checks that the first dial is untouched
// and the fault persists after the second.
TEST(Modem, AModemFaultBeginsWithItsDialAndLasts) {
  struct Row {
    json fault;
    Heard second_dial;     // what the BUSY of the second dial became
    uint32_t then_baud;    // the computer's rate for the AT after it
    Heard then_at;         // what the OK became
    size_t dials_carried;  // "dial" events
  };
  const Row rows[] = {
      {{{"fault", "silent"}, {"from_dial", 2}}, Heard::kNothing, 115200, Heard::kNothing, 1},
      {{{"fault", "garbage"}, {"from_dial", 2}}, Heard::kGarbage, 115200, Heard::kGarbage, 2},
      // The modem now speaks at 9600 7E1; a computer that follows it understands it.
      {{{"fault", "rate"}, {"from_dial", 2}, {"ipr", 9600}, {"icf", {5, 1}}},
       Heard::kNoise,
       9600,
       Heard::kPlain,
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault.dump());
    // The BUSY number has no delay, so each dial's result comes within the short waits below.
    ModemFixture m(json{{"modem", {{"faults", {row.fault}}}},
                        {"numbers", {{"+79160000001", {{"result", "BUSY"}, {"delay_ms", 0}}}}}});
    m.QuietVerbose();
    m.SendAndWait("ATQ0\r", 20);
    EXPECT_EQ(m.Exchange("ATD+79160000001\r", "BUSY\r\n"), "\r\nBUSY\r\n");
    // No fault event may appear before the dial the fault starts from.
    EXPECT_FALSE(m.events_.Has("fault"));
    ExpectHeard(m.SendAndWait("ATD+79160000001\r", 50), "\r\nBUSY\r\n", row.second_dial);
    const auto fault = m.events_.Last("fault");
    EXPECT_EQ(fault["fault"], row.fault["fault"]);
    // The fault event records the dial number at which it began.
    EXPECT_EQ(fault["dial"], 2);
    // A 9600 row switches the computer to 7E1 to match the fault's +ICF 5,1 format; other rows
    // keep 8N1 at 115200.
    m.SetFormat(row.then_baud, row.then_baud == 9600 ? 7 : 8,
                row.then_baud == 9600 ? Parity::kEven : Parity::kNone);
    ExpectHeard(m.SendAndWait("AT\r", 50), "\r\nOK\r\n", row.then_at);
    // Counts "dial" events: under the silent fault the second dial is not carried out, so only one
    // is counted.
    size_t dials = 0;
    for (const auto& e : m.events_.events)
      dials += e["event"] == "dial" ? 1 : 0;
    EXPECT_EQ(dials, row.dials_carried);
  }

  // From power-on: the first answer is garbage already, and no event came before
  // modem-sim's first line could.
  ModemFixture garbage(json{{"modem", {{"faults", {{{"fault", "garbage"}}}}}}});
  // With a power-on fault no fault event exists yet when the fixture is built.
  EXPECT_FALSE(garbage.events_.Has("fault"));
  ExpectHeard(garbage.SendAndWait("ATE0\r", 20), "ATE0\r\r\nOK\r\n", Heard::kGarbage);
}

// Faults tied to a number strike at a given byte of a given call; a fault with no "call" applies
// to call 1.
TEST(Modem, ACallFaultStrikesAfterItsByteOfItsCall) {
  // Call 1 loses DSR after 100 of the station's 300 bytes, call 2 its connection after
  // 50, call 3 nothing.
  ModemFixture m(
      json{{"numbers",
            {{"+79160000005",
              {{"result", "CONNECT 9600"},
               {"delay_ms", 0},
               {"station", {{"trigger", "connect"}, {"answer_fill", 300}, {"then", "keep"}}},
               {"faults",
                {{{"fault", "dsr_off"}, {"after_bytes", 100}},
                 {{"fault", "disconnect"}, {"call", 2}, {"after_bytes", 50}}}}}}}}});
  m.QuietVerbose();
  m.SendAndWait("ATQ0\r", 20);
  // Sixteen bytes that precede the station's data in the received stream.
  const std::string connect = "\r\nCONNECT 9600\r\n";

  // Call 1: DSR goes off between byte 100 and byte 101; DCD stays, the bytes go on.
  size_t before = m.line_.received.size();
  m.Exchange("ATD+79160000005\r", "9600\r\n");
  // All 300 fill bytes must arrive, so the DSR fault did not stop the data.
  ASSERT_TRUE(m.RunUntil([&] { return m.line_.received.size() >= before + connect.size() + 300; }));
  const auto& last = m.line_.changes.back();
  // The last line change was recorded after exactly 100 fill bytes had reached the computer.
  EXPECT_EQ(last.received_before, before + connect.size() + 100);
  EXPECT_FALSE(last.signals.dsr);
  EXPECT_TRUE(last.signals.dcd);
  const auto fault = m.events_.Last("fault");
  EXPECT_EQ(fault["fault"], "dsr_off");
  EXPECT_EQ(fault["number"], "+79160000005");
  EXPECT_EQ(fault["call"], 1);
  EXPECT_EQ(fault["after_bytes"], 100);
  // Dropping and raising DTR ends call 1 before the next dial.
  m.SetDtr(false);
  m.SetDtr(true);

  // Call 2: the connection closes after byte 50; the call ends as the computer goes.
  before = m.line_.received.size();
  m.Exchange("ATD+79160000005\r", "9600\r\n");
  // The disconnect fault closes the connection to the computer, which the fixture turns into the
  // computer detaching.
  ASSERT_TRUE(m.RunUntil([&] { return !m.line_.disconnected_at.empty(); }));
  // A further 50 ms of loop gives any stray bytes the chance to show up after the disconnect.
  m.loop_.RunFor(std::chrono::milliseconds(50));
  EXPECT_EQ(m.line_.disconnected_at, std::vector<size_t>{before + connect.size() + 50});
  EXPECT_EQ(m.line_.received.size(), before + connect.size() + 50) << "nothing after it";
  // The computer going away is reported as a DTR hang-up.
  EXPECT_EQ(m.events_.Last("hangup")["by"], "dtr");
  EXPECT_FALSE(m.line_.signals.dcd);

  // A computer that comes back finds the modem as it was; call 3 keeps DSR on.
  m.modem_.OnComputerAttached(true);
  m.SetDtr(true);
  // Only line changes from call 3 onwards are checked below.
  const size_t changes = m.line_.changes.size();
  before = m.line_.received.size();
  m.Exchange("ATD+79160000005\r", "9600\r\n");
  ASSERT_TRUE(m.RunUntil([&] { return m.line_.received.size() >= before + connect.size() + 300; }));
  // No change during call 3 may drop DSR, as neither fault applies to call 3.
  for (size_t i = changes; i < m.line_.changes.size(); ++i)
    EXPECT_TRUE(m.line_.changes[i].signals.dsr) << "change " << i;
  EXPECT_TRUE(m.line_.signals.dsr);
}

// Each row must make ParseScenario throw a runtime_error whose message contains the listed text.
TEST(Modem, BadScenariosNameWhatIsWrong) {
  struct Row {
    json scenario;
    const char* message_part;
  };
  const Row rows[] = {
      {json{{"modme", json::object()}}, "unknown key \"modme\""},
      {json{{"modem", {{"ipr", "fast"}}}}, "\"ipr\""},
      {json{{"modem", {{"icf", {3}}}}}, "\"icf\""},
      {json{{"modem", {{"restart_ms", -1}}}}, "\"restart_ms\""},
      {json{{"numbers", {{"+7916", {{"result", "CONNECTED"}}}}}}, "unknown result"},
      {json{{"numbers", {{"+7916", {{"station", {{"type", "robot"}}}}}}}}, "unknown type"},
      {json{{"numbers", {{"+7916", {{"station", {{"answer_hex", "4"}}}}}}}}, "answer_hex"},
      {json{{"modem", {{"answers", {{"+CRC?", {{"final", "maybe"}}}}}}}}, "final"},
      {json{{"modem", {{"faults", {{{"fault", "hiccup"}}}}}}},
       "modem.faults[0].fault: expected one of \"silent\", \"garbage\", \"rate\""},
      {json{{"modem", {{"faults", {{{"fault", "rate"}}}}}}}, "modem.faults[0].ipr: required"},
      {json{{"modem", {{"faults", {{{"fault", "garbage"}, {"ipr", 9600}}}}}}},
       "modem.faults[0].ipr: unknown key"},
      {json{{"modem",
             {{"faults",
               {{{"fault", "silent"}, {"from_dial", 2}},
                {{"fault", "garbage"}, {"from_dial", 2}}}}}}},
       "modem.faults[1]: a second fault from dial 2"},
      {json{{"numbers", {{"+7916", {{"faults", {{{"fault", "dsr_off"}, {"call", 0}}}}}}}}},
       "numbers \"+7916\": faults[0].call: expected 1 to"},
      {json{{"numbers", {{"+7916", {{"faults", {{{"fault", "drop"}}}}}}}}},
       "faults[0].fault: expected one of \"dsr_off\", \"disconnect\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scenario.dump());
    try {
      // Parsing that returns at all means the bad scenario was accepted.
      ParseScenario(row.scenario);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(row.message_part), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace modemsim
