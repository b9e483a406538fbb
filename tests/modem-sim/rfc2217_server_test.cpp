// The RFC 2217 server over real loopback sockets, driven step by step from the test.

#include "tools/modem-sim/rfc2217_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex.h"
#include "recording_listener.h"
#include "tools/modem-sim/event_loop.h"
#include "tools/modem-sim/telnet_codec.h"

namespace modemsim {
namespace {

using namespace std::chrono_literals;
using namespace telnet;
using testhex::Hex;
using testhex::ToHex;
using Events = std::vector<std::string>;

const std::string kOffers = Hex("ff fb 00 ff fd 00 ff fb 03 ff fd 03 ff fb 2c ff fd 2c");
const std::string kPySerialRequests = Hex("ff fd 01 ff fb 03 ff fd 03 ff fd 2c ff fb 2c");
const Events kFreshComputer = {"attached 1", "format 115200 8N1", "control dtr=1 rts=1 hw=0"};

// The computer's end: a plain socket, read without blocking.
class TestClient {
 public:
  explicit TestClient(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to the server");
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~TestClient() { Close(); }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ASSERT_GT(sent, 0) << "send failed";
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }

  // Takes in what has arrived.
  void Poll() {
    char buffer[65536];
    for (;;) {
      const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
      if (count > 0) {
        received.append(buffer, static_cast<size_t>(count));
      } else {
        if (count == 0) closed_by_server = true;
        return;
      }
    }
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string received;
  bool closed_by_server = false;

 private:
  int fd_;
};

class Rfc2217ServerTest : public ::testing::Test {
 protected:
  // Runs the loop and reads the clients until `done`; false after a limit no healthy
  // run comes near.
  bool PumpUntil(const std::function<bool()>& done, std::vector<TestClient*> clients = {}) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      for (TestClient* client : clients)
        client->Poll();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > limit) return false;
      loop_.RunFor(2ms);
    }
  }

  // The next `size` bytes the client receives.
  std::string Next(TestClient& client, size_t size) {
    EXPECT_TRUE(PumpUntil([&] { return client.received.size() >= size; }, {&client}))
        << "only " << client.received.size() << " of " << size << " bytes came";
    const std::string next = client.received.substr(0, size);
    client.received.erase(0, next.size());
    return next;
  }

  // Sends `request` and returns exactly what comes back before the answer to a
  // baud-rate query sent after it, so that "nothing" can be checked without waiting.
  std::string Exchange(TestClient& client, std::string_view request) {
    const std::string marker =
        EncodeComPort(kSetBaudrate + kServerOffset, BigEndian32(format_baud_));
    client.Send(std::string(request) + EncodeComPort(kSetBaudrate, BigEndian32(0)));
    EXPECT_TRUE(
        PumpUntil([&] { return client.received.find(marker) != std::string::npos; }, {&client}))
        << "no answer to the marker; got " << ToHex(client.received);
    const size_t at = client.received.find(marker);
    const std::string before = client.received.substr(0, at);
    client.received.erase(0, at + marker.size());
    return before;
  }

  // A computer attached and through the opening, as pySerial gets there.
  void Attach(TestClient& client) {
    ASSERT_TRUE(PumpUntil([&] { return listener_.events().size() >= 3; }));
    EXPECT_EQ(listener_.TakeEvents(), kFreshComputer);
    EXPECT_EQ(ToHex(Next(client, kOffers.size())), ToHex(kOffers));
    client.Send(kPySerialRequests);
    const std::string answer = Hex("ff fc 01") + EncodeModemState(ModemStateOf(signals_));
    EXPECT_EQ(ToHex(Next(client, answer.size())), ToHex(answer));
  }

  static uint8_t ModemStateOf(const ModemSignals& s) {
    return static_cast<uint8_t>((s.cts ? 0x10 : 0) | (s.dsr ? 0x20 : 0) | (s.ri ? 0x40 : 0) |
                                (s.dcd ? 0x80 : 0));
  }

  EventLoop loop_;
  RecordingListener listener_;
  Rfc2217Server server_{loop_, listener_};
  ModemSignals signals_;
  uint32_t format_baud_ = 115200;
};

TEST_F(Rfc2217ServerTest, AComputerIsGreetedAndToldTheModemStateSetBeforeItCame) {
  signals_ = {.dsr = true, .cts = true};
  server_.SetSignals(signals_);
  TestClient client(server_.port());
  Attach(client);
  EXPECT_TRUE(server_.attached());
}

TEST_F(Rfc2217ServerTest, SettingsReachTheModemAndAreAcknowledgedAsOnTheWireOfARealServer) {
  TestClient client(server_.port());
  Attach(client);
  // The requests and answers of a pySerial session with ser2net, byte for byte.
  client.Send(Hex("ff fa 2c 01 00 00 25 80 ff f0"));
  EXPECT_EQ(ToHex(Next(client, 10)), "ff fa 2c 65 00 00 25 80 ff f0");
  client.Send(Hex("ff fa 2c 02 07 ff f0 ff fa 2c 03 03 ff f0 ff fa 2c 04 02 ff f0"));
  EXPECT_EQ(ToHex(Next(client, 21)),
            "ff fa 2c 66 07 ff f0 ff fa 2c 67 03 ff f0 ff fa 2c 68 02 ff f0");
  client.Send(Hex("ff fa 2c 05 01 ff f0 ff fa 2c 0c 01 ff f0 ff fa 2c 0c 02 ff f0"));
  EXPECT_EQ(ToHex(Next(client, 21)),
            "ff fa 2c 69 01 ff f0 ff fa 2c 70 01 ff f0 ff fa 2c 70 02 ff f0");
  EXPECT_EQ(listener_.TakeEvents(),
            (Events{"format 9600 8N1", "format 9600 7N1", "format 9600 7E1", "format 9600 7E2"}));

  // Where ser2net on a pty stays silent, this line answers.
  client.Send(Hex("ff fa 2c 05 09 ff f0 ff fa 2c 05 0c ff f0 ff fa 2c 05 03 ff f0"));
  EXPECT_EQ(ToHex(Next(client, 21)),
            "ff fa 2c 69 09 ff f0 ff fa 2c 69 0c ff f0 ff fa 2c 69 03 ff f0");
  EXPECT_EQ(listener_.TakeEvents(), (Events{"control dtr=0 rts=1 hw=0", "control dtr=0 rts=0 hw=0",
                                            "control dtr=0 rts=0 hw=1"}));
  format_baud_ = 9600;
  EXPECT_EQ(ToHex(Exchange(client, Hex("ff fa 2c 04 03 ff f0"))), "ff fa 2c 68 03 ff f0");
}

TEST_F(Rfc2217ServerTest, SignalChangesBecomeNotifications) {
  TestClient client(server_.port());
  Attach(client);
  server_.SetSignals({.dsr = true, .dcd = true, .cts = true});
  EXPECT_EQ(ToHex(Next(client, 7)), "ff fa 2c 6b bb ff f0");
  server_.SetSignals({.dsr = true, .dcd = true, .cts = true});
  EXPECT_EQ(ToHex(Exchange(client, "")), "");
  client.Send(EncodeComPort(kSetModemstateMask, Hex("80")));
  EXPECT_EQ(ToHex(Next(client, 7)), "ff fa 2c 6f 80 ff f0");
  server_.SetSignals({.dsr = true, .dcd = false, .cts = true});
  server_.SetSignals({.dsr = true, .dcd = true, .cts = true});
  EXPECT_EQ(ToHex(Exchange(client, "")), "ff fa 2c 6b 80 ff f0");
}

TEST_F(Rfc2217ServerTest, ASecondComputerIsTurnedAwayWhileOneIsAttached) {
  TestClient first(server_.port());
  Attach(first);
  TestClient second(server_.port());
  EXPECT_TRUE(PumpUntil([&] { return second.closed_by_server; }, {&second}));
  EXPECT_EQ(second.received, "");
  EXPECT_TRUE(listener_.TakeEvents().empty());
  first.Send(Hex("ff fa 2c 05 07 ff f0"));
  EXPECT_EQ(ToHex(Next(first, 7)), "ff fa 2c 69 08 ff f0");
}

TEST_F(Rfc2217ServerTest, DataPassesBothWaysWithIacDoubledOnTheWire) {
  TestClient client(server_.port());
  Attach(client);
  client.Send(Hex("61 ff ff 62 ff ff ff ff 0d"));
  std::string bytes;
  EXPECT_TRUE(PumpUntil([&] {
    bytes += listener_.TakeBytes();
    return bytes.size() >= 6;
  }));
  EXPECT_EQ(ToHex(bytes), "61 ff 62 ff ff 0d");
  server_.SendToComputer(Hex("ff 0d 0a 4f 4b ff"));
  EXPECT_EQ(ToHex(Next(client, 8)), "ff ff 0d 0a 4f 4b ff ff");
}

TEST_F(Rfc2217ServerTest, OutputTheComputerIsSlowToTakeIsDeliveredWhole) {
  TestClient client(server_.port());
  Attach(client);
  std::string payload(24 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<char>(i * 7 % 256);
  server_.SendToComputer(payload);  // more than the socket holds: the rest waits for room
  const std::string wire = EncodeData(payload);
  EXPECT_TRUE(Next(client, wire.size()) == wire);
}

TEST_F(Rfc2217ServerTest, AComputerThatLeavesIsDetachedAndTheNextStartsAfresh) {
  auto client = std::make_unique<TestClient>(server_.port());
  Attach(*client);
  client->Send(Hex("ff fa 2c 01 00 00 25 80 ff f0 ff fa 2c 05 09 ff f0"));
  ASSERT_TRUE(PumpUntil([&] { return listener_.events().size() >= 2; }));
  listener_.TakeEvents();
  client.reset();
  ASSERT_TRUE(PumpUntil([&] { return !server_.attached(); }));
  EXPECT_EQ(listener_.TakeEvents(), Events{"attached 0"});
  server_.SendToComputer("lost on a line no one holds");
  server_.SetSignals(signals_ = {.dcd = true});

  TestClient next(server_.port());
  Attach(next);
  EXPECT_EQ(ToHex(Exchange(next, Hex("ff fa 2c 05 07 ff f0"))), "ff fa 2c 69 08 ff f0");
}

TEST_F(Rfc2217ServerTest, ADisconnectClosesTheConnectionAfterWhatWasSentAndTheNextMayCome) {
  TestClient client(server_.port());
  Attach(client);
  server_.SendToComputer("last words");
  server_.Disconnect();
  EXPECT_FALSE(server_.attached());
  EXPECT_EQ(listener_.TakeEvents(), Events{"attached 0"});
  ASSERT_TRUE(PumpUntil([&] { return client.closed_by_server; }, {&client}));
  EXPECT_EQ(client.received, "last words");

  TestClient next(server_.port());
  Attach(next);
  EXPECT_TRUE(server_.attached());
}

TEST_F(Rfc2217ServerTest, AComputerThatHangsUpAndCallsAgainAtOnceIsNotTurnedAway) {
  auto first = std::make_unique<TestClient>(server_.port());
  Attach(*first);
  // Both the hang-up and the new call are waiting when the loop next looks.
  first.reset();
  TestClient second(server_.port());
  ASSERT_TRUE(PumpUntil([&] { return listener_.events().size() >= 4; }));
  Events expected = {"attached 0"};
  expected.insert(expected.end(), kFreshComputer.begin(), kFreshComputer.end());
  EXPECT_EQ(listener_.TakeEvents(), expected);
  EXPECT_EQ(ToHex(Next(second, kOffers.size())), ToHex(kOffers));
}

TEST_F(Rfc2217ServerTest, APortInUseIsAClearError) {
  try {
    Rfc2217Server again(loop_, listener_, server_.port());
    FAIL() << "a second server listened on the same port";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(server_.port())),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace modemsim
