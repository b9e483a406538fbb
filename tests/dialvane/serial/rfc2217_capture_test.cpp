// The bytes of real sessions between pySerial and ser2net 4.3.11 on a pty, recorded by
// a relay, fed through the decoder and the client session.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "dialvane/serial/rfc2217_codec.h"
#include "dialvane/serial/rfc2217_session.h"
#include "tests/dialvane/serial/rfc2217_test_support.h"

namespace dialvane::rfc2217 {
namespace {

using rfc2217_test::Hex;

// The bytes of a Python bytes literal (b'..' or b".."), as the relay wrote them.
std::vector<std::uint8_t> PythonBytes(std::string_view literal) {
  if (literal.size() < 3 || literal[0] != 'b') throw std::runtime_error("no bytes literal");
  const char quote = literal[1];
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 2; i < literal.size() && literal[i] != quote; ++i) {
    if (literal[i] != '\\') {
      bytes.push_back(static_cast<std::uint8_t>(literal[i]));
      continue;
    }
    const char escaped = literal.at(++i);
    switch (escaped) {
      case 'x':
        bytes.push_back(static_cast<std::uint8_t>(
            std::stoi(std::string(literal.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
        break;
      case 't':
        bytes.push_back('\t');
        break;
      case 'n':
        bytes.push_back('\n');
        break;
      case 'r':
        bytes.push_back('\r');
        break;
      default:  // \\ and \' and \"
        bytes.push_back(static_cast<std::uint8_t>(escaped));
        break;
    }
  }
  return bytes;
}

// Both directions of one recorded session, each as one stream.
struct Capture {
  std::vector<std::uint8_t> from_server;
  std::vector<std::uint8_t> from_client;
};

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_directory(DV_RFC2217_CAPTURE_DIR))
        << "the recorded ser2net sessions are missing: " << DV_RFC2217_CAPTURE_DIR;
  }

  static Capture Load(const char* name) {
    const std::string path = std::string(DV_RFC2217_CAPTURE_DIR) + "/" + name;
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path);
    Capture capture;
    std::string line;
    while (std::getline(file, line)) {
      const std::size_t literal = line.rfind(" | b");
      if (literal == std::string::npos) continue;
      const std::vector<std::uint8_t> bytes =
          PythonBytes(std::string_view(line).substr(literal + 3));
      std::vector<std::uint8_t>& stream =
          line.find(" S->C ") != std::string::npos ? capture.from_server : capture.from_client;
      stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return capture;
  }
};

// The COM-PORT-OPTION frames and data a decoder sees in a stream.
struct Decoded {
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::uint8_t> data;
};

Decoded Decode(const std::vector<std::uint8_t>& wire) {
  TelnetDecoder decoder;
  Decoded decoded;
  for (const std::uint8_t byte : wire) {
    const TelnetDecoder::Output out = decoder.Feed(byte);
    if (out.kind == TelnetDecoder::Output::Kind::kData) decoded.data.push_back(out.byte);
    if (out.kind == TelnetDecoder::Output::Kind::kSubnegotiation && out.option == kComPortOption) {
      const std::span<const std::uint8_t> frame = decoder.subnegotiation();
      decoded.frames.emplace_back(frame.begin(), frame.end());
    }
  }
  return decoded;
}

// What the client session answers after its opening, and what it makes of the stream.
struct SessionView {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> answers;
  ModemStatus status;
  bool suspended;
};

SessionView RunSession(const std::vector<std::uint8_t>& from_server) {
  ClientSession session;
  while (!session.Sendable().empty())
    session.output().Consume(session.Sendable().size());
  SessionView view;
  // Fed in the odd pieces a socket might deliver.
  std::size_t offset = 0;
  for (std::size_t piece = 1; offset < from_server.size(); piece = piece % 7 + 1) {
    const std::size_t size = std::min(piece, from_server.size() - offset);
    session.Receive(std::span(from_server).subspan(offset, size), view.data);
    offset += size;
  }
  while (!session.Sendable().empty()) {
    const std::span<const std::uint8_t> bytes = session.Sendable();
    view.answers.insert(view.answers.end(), bytes.begin(), bytes.end());
    session.output().Consume(bytes.size());
  }
  view.status = session.status();
  view.suspended = session.suspended();
  return view;
}

std::string AsText(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(CaptureTest, AFullSessionGivesTheDeviceItsDataAndLineState) {
  const Capture capture = Load("wire-run2-ign_set_control.log");
  const SessionView view = RunSession(capture.from_server);
  // "AT\r" answered by the far pty, and a data line starting with 0xFF echoed back.
  EXPECT_EQ(AsText(view.data), "\r\nOK\r\n\xff\r\n");
  EXPECT_EQ(view.status, (ModemStatus{false, false, false, false, true}));
  EXPECT_FALSE(view.suspended);
  // ser2net's offer to echo is the only thing refused.
  EXPECT_EQ(Hex(view.answers), "ff fe 01");
}

TEST_F(CaptureTest, TheClientsDataComesOutOfItsEscaping) {
  const Capture capture = Load("wire-run2-ign_set_control.log");
  EXPECT_EQ(AsText(Decode(capture.from_client).data), "AT\r\xff data with IAC\r");
}

TEST_F(CaptureTest, SignatureAndRatesAnsweredByTheServerAreRead) {
  const Capture capture = Load("wire-run4-raw.log");
  const Decoded decoded = Decode(capture.from_server);
  EXPECT_TRUE(decoded.data.empty());
  std::string signature;
  std::vector<std::uint32_t> rates;
  for (const std::vector<std::uint8_t>& frame : decoded.frames) {
    const ServerReport report = ParseServerReport(frame);
    EXPECT_NE(report.kind, ServerReport::Kind::kMalformed) << Hex(frame);
    EXPECT_NE(report.kind, ServerReport::Kind::kUnknown) << Hex(frame);
    if (report.kind == ServerReport::Kind::kSignature)
      signature.assign(report.text.begin(), report.text.end());
    if (report.kind == ServerReport::Kind::kBaudrate) rates.push_back(report.value);
  }
  EXPECT_EQ(signature, "ser2net");
  EXPECT_EQ(rates, (std::vector<std::uint32_t>{9600, 57600, 1200, 12345}));

  const SessionView view = RunSession(capture.from_server);
  EXPECT_EQ(view.status, (ModemStatus{false, false, false, false, true}));
  EXPECT_FALSE(view.suspended);  // ser2net answers SUSPEND with a SET-CONTROL value
}

// The recorded mistake: a mask of 0xFF sent without doubling. The two broken frames
// are lost, and every frame after them is read as sent.
TEST_F(CaptureTest, AnUndoubledIacCostsOnlyTheFramesItBroke) {
  const Capture capture = Load("wire-run3-raw-with-unescaped-FF-mistake.log");
  const Decoded decoded = Decode(capture.from_client);
  std::vector<std::string> frames;
  for (const std::vector<std::uint8_t>& frame : decoded.frames)
    frames.push_back(Hex(frame));
  const std::vector<std::string> expected = {
      "00",
      "01 00 00 00 00",
      "02 00",
      "03 00",
      "04 00",
      "05 00",
      "05 07",
      "05 0a",
      "05 04",
      "07",
      "08",
      "09",
      "0c 03",
      "01 00 00 e1 00",
      "01 00 00 04 b0",
      "01 00 00 30 39",
      "02 05",
      "03 04",
      "04 03",
      "20 01",
  };
  EXPECT_EQ(frames, expected);
  EXPECT_TRUE(decoded.data.empty());
}

}  // namespace
}  // namespace dialvane::rfc2217
