// The port driver's request model over a socket line whose modem lines the test sets:
// reads and writes that complete at once or later, flow control, purges and
// cancellation, line-change waits, and a line that goes away.

#include "dialvane/serial/serial_port.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>

#include "dialvane/sync/wait_for.h"
#include "dialvane/sync/waitable_timer.h"
#include "tests/dialvane/serial/socket_device.h"
#include "tests/dialvane/sync/signal_probe.h"

namespace dialvane {
namespace {

using testing::IsSignalled;
using testing::SocketLine;

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Waits for `request` with a generous limit; false if it never completed.
bool WaitForRequest(const COverlapped& request) {
  CWaitableTimer limit(5000);
  return WaitFor({request.Handle(), limit.Handle()}) == 0;
}

TEST(SerialPortTest, ReadWaitsForTheByteThenCompletesAtOnceWhileBytesAreQueued) {
  SocketLine line;
  SerialPort port(line.MakeDevice());
  COverlapped request;
  std::uint8_t byte = 0;
  ASSERT_EQ(port.Read(request, &byte), IoStart::kPending);
  std::uint32_t transferred = 7;
  EXPECT_FALSE(port.GetResult(request, transferred));
  EXPECT_FALSE(IsSignalled(request.Handle()));

  line.SendFromModem("OK\r");
  ASSERT_TRUE(WaitForRequest(request));
  ASSERT_TRUE(port.GetResult(request, transferred));
  EXPECT_EQ(transferred, 1u);
  EXPECT_EQ(byte, 'O');

  // The rest is queued now: the next reads complete within the call, in order, and
  // the queue count says what is left.
  std::uint32_t queued = 0;
  for (int i = 0; i < 100 && (port.ClearError(queued), queued < 2); ++i)
    usleep(1000);
  EXPECT_EQ(queued, 2u);
  ASSERT_EQ(port.Read(request, &byte), IoStart::kCompleted);
  EXPECT_EQ(byte, 'K');
  EXPECT_FALSE(IsSignalled(request.Handle()));  // a request that completed at once
  ASSERT_EQ(port.Read(request, &byte), IoStart::kCompleted);
  EXPECT_EQ(byte, '\r');
  port.ClearError(queued);
  EXPECT_EQ(queued, 0u);
}

TEST(SerialPortTest, ABurstLargerThanTheInputQueueArrivesWholeAndInOrder) {
  SocketLine line;
  SerialPort port(line.MakeDevice());
  std::string burst;
  for (std::size_t i = 0; i < 3 * kInputQueueLimit; ++i)
    burst += static_cast<char>('a' + i % 23);
  std::thread modem([&] { line.SendFromModem(burst); });
  COverlapped request;
  std::string got;
  while (got.size() < burst.size()) {
    std::uint8_t byte = 0;
    if (port.Read(request, &byte) == IoStart::kPending) {
      ASSERT_TRUE(WaitForRequest(request)) << got.size() << " bytes came";
    }
    std::uint32_t n = 0;
    ASSERT_TRUE(port.GetResult(request, n));
    got += static_cast<char>(byte);
  }
  modem.join();
  EXPECT_EQ(got, burst);
}

// One request takes everything that has arrived, up to the buffer's size; a request
// that waits completes with what came. A cancelled one is left alone by later bytes.
TEST(SerialPortTest, ReadSomeTakesWhatHasArrivedUpToItsBufferInOneRequest) {
  SocketLine line;
  SerialPort port(line.MakeDevice());
  COverlapped request;
  std::array<std::uint8_t, 8> buffer{};
  std::uint32_t n = 0;
  ASSERT_EQ(port.ReadSome(request, buffer), IoStart::kPending);
  line.SendFromModem("OK\r");
  ASSERT_TRUE(WaitForRequest(request));
  ASSERT_TRUE(port.GetResult(request, n));
  ASSERT_GE(n, 1u);
  std::string got(buffer.begin(), buffer.begin() + n);

  line.SendFromModem("\n+CRING: REL ASYNC\r\n");
  const std::string expected = "OK\r\n+CRING: REL ASYNC\r\n";
  std::uint32_t queued = 0;
  for (int i = 0; i < 1000 && (port.ClearError(queued), got.size() + queued < expected.size()); ++i)
    usleep(1000);
  ASSERT_EQ(got.size() + queued, expected.size());
  while (got.size() < expected.size()) {
    // Queued: each request completes within the call and fills the buffer while it can.
    ASSERT_EQ(port.ReadSome(request, buffer), IoStart::kCompleted);
    ASSERT_TRUE(port.GetResult(request, n));
    EXPECT_EQ(n, std::min(buffer.size(), expected.size() - got.size()));
    got.append(buffer.begin(), buffer.begin() + n);
  }
  EXPECT_EQ(got, expected);
  port.ClearError(queued);
  EXPECT_EQ(queued, 0u);

  ASSERT_EQ(port.ReadSome(request, buffer), IoStart::kPending);
  ASSERT_TRUE(port.CancelIo());
  EXPECT_FALSE(port.GetResult(request, n));
  request.Reset();
  buffer.fill(0);
  line.SendFromModem("late");
  for (int i = 0; i < 1000 && (port.ClearError(queued), queued < 4); ++i)
    usleep(1000);
  EXPECT_EQ(queued, 4u);
  EXPECT_FALSE(IsSignalled(request.Handle()));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(port.ReadSome(request, std::span<std::uint8_t>()), IoStart::kFailed);
}

TEST(SerialPortTest, WriteReachesTheLineAndCompletes) {
  SocketLine line;
  SerialPort port(line.MakeDevice());
  COverlapped request;
  const std::string text(100000, 'x');  // more than the socket takes in one go
  const IoStart start = port.Write(request, Bytes(text));
  ASSERT_NE(start, IoStart::kFailed);
  const std::string received = line.ReceiveAtModem(text.size());
  EXPECT_EQ(received.size(), text.size());
  if (start == IoStart::kPending) {
    ASSERT_TRUE(WaitForRequest(request));
  }
  std::uint32_t written = 0;
  ASSERT_TRUE(port.GetResult(request, written));
  EXPECT_EQ(written, text.size());
}

TEST(SerialPortTest, CtsFlowControlHoldsOutputUntilCtsRisesOrThePurgeDropsIt) {
  SocketLine line;
  line.SetLines(false, false, /*cts=*/false);
  SerialPort port(line.MakeDevice());
  PortSettings settings;
  ASSERT_TRUE(port.GetSettings(settings));
  settings.cts_output_flow = true;
  ASSERT_TRUE(port.SetSettings(settings));

  COverlapped held;
  ASSERT_EQ(port.Write(held, Bytes("AT\r")), IoStart::kPending);
  EXPECT_EQ(line.ReceiveAtModem(0), "");
  usleep(50000);
  EXPECT_FALSE(IsSignalled(held.Handle()));

  line.SetLines(false, false, /*cts=*/true);
  ASSERT_TRUE(WaitForRequest(held));
  EXPECT_EQ(line.ReceiveAtModem(3), "AT\r");

  // Held again; this time the purge ends the write as failed, with nothing sent.
  line.SetLines(false, false, /*cts=*/false);
  usleep(50000);  // the driver samples the lines every few milliseconds
  COverlapped dropped;
  ASSERT_EQ(port.Write(dropped, Bytes("ATD123\r")), IoStart::kPending);
  ASSERT_TRUE(port.Purge(kPurgeTxAbort | kPurgeTxClear));
  EXPECT_TRUE(IsSignalled(dropped.Handle()));
  std::uint32_t written = 0;
  EXPECT_FALSE(port.GetResult(dropped, written));
  line.SetLines(false, false, /*cts=*/true);
  usleep(50000);
  EXPECT_EQ(line.ReceiveAtModem(0), "");
}

TEST(SerialPortTest, DsrSensitivityDropsInputWhileDsrIsOff) {
  SocketLine line;
  SerialPort port(line.MakeDevice());
  PortSettings settings;
  port.GetSettings(settings);
  settings.dsr_sensitivity = true;
  port.SetSettings(settings);

  line.SendFromModem("noise");
  usleep(50000);
  line.SetLines(/*dsr=*/true, false);
  usleep(50000);
  line.SendFromModem("data");
  COverlapped request;
  std::string got;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t byte = 0;
    if (port.Read(request, &byte) == IoStart::kPending) {
      ASSERT_TRUE(WaitForRequest(request));
    }
    std::uint32_t n = 0;
    ASSERT_TRUE(port.GetResult(request, n));
    got += static_cast<char>(byte);
  }
  EXPECT_EQ(got, "data");
}

TEST(SerialPortTest, LineWaitReportsMaskedChangesAndEndsWhenTheMaskChanges) {
  SocketLine line;
  SerialPort port(line.MakeDevice());
  ASSERT_TRUE(port.SetLineMask(kEvDsr | kEvRlsd));
  COverlapped wait;
  std::uint32_t events = 0;
  ASSERT_EQ(port.WaitLineEvent(wait, &events), IoStart::kPending);

  line.SetLines(/*dsr=*/false, /*dcd=*/false, /*cts=*/false);  // CTS is not in the mask
  usleep(50000);
  EXPECT_FALSE(IsSignalled(wait.Handle()));

  line.SetLines(/*dsr=*/true, /*dcd=*/true, /*cts=*/false);
  ASSERT_TRUE(WaitForRequest(wait));
  std::uint32_t unused = 0;
  ASSERT_TRUE(port.GetResult(wait, unused));
  EXPECT_EQ(events, kEvDsr | kEvRlsd);
  ModemStatus status;
  ASSERT_TRUE(port.GetModemStatus(status));
  EXPECT_TRUE(status.dsr && status.dcd);

  // A new mask ends the pending wait with no events.
  ASSERT_EQ(port.WaitLineEvent(wait, &events), IoStart::kPending);
  ASSERT_TRUE(port.SetLineMask(0));
  EXPECT_TRUE(IsSignalled(wait.Handle()));
  ASSERT_TRUE(port.GetResult(wait, unused));
  EXPECT_EQ(events, 0u);
}

// A caller that finds its request ended, by asking without waiting, may destroy the
// record at once: the port's thread must be done with it by then, signal included.
// (Run under ASan or TSan, a late signal shows as a use after free or a race.)
TEST(SerialPortTest, ARecordFoundEndedIsNoLongerTouched) {
  SocketLine line;
  SerialPort port(line.MakeDevice());
  for (int i = 0; i < 300; ++i) {
    auto request = std::make_unique<COverlapped>();
    std::uint8_t byte = 0;
    ASSERT_EQ(port.Read(*request, &byte), IoStart::kPending);
    line.SendFromModem("x");
    std::uint32_t transferred = 0;
    while (!port.GetResult(*request, transferred)) {
    }
    ASSERT_EQ(byte, 'x');
    request.reset();
  }
}

TEST(SerialPortTest, CancelEndsEveryPendingRequest) {
  SocketLine line;
  SerialPort port(line.MakeDevice());
  port.SetLineMask(kEvDsr);
  COverlapped read, wait;
  std::uint8_t byte = 0;
  std::uint32_t events = 0;
  ASSERT_EQ(port.Read(read, &byte), IoStart::kPending);
  ASSERT_EQ(port.WaitLineEvent(wait, &events), IoStart::kPending);
  ASSERT_TRUE(port.CancelIo());
  std::uint32_t n = 0;
  EXPECT_TRUE(IsSignalled(read.Handle()));
  EXPECT_FALSE(port.GetResult(read, n));
  EXPECT_TRUE(IsSignalled(wait.Handle()));
  EXPECT_FALSE(port.GetResult(wait, n));

  // A byte that arrives later waits in the queue for the next read.
  line.SendFromModem("Z");
  if (port.Read(read, &byte) == IoStart::kPending) {
    ASSERT_TRUE(WaitForRequest(read));
  }
  ASSERT_TRUE(port.GetResult(read, n));
  EXPECT_EQ(byte, 'Z');
}

TEST(SerialPortTest, AGoneLineEndsThePendingReadAndFailsWhatFollows) {
  SocketLine line;
  SerialPort port(line.MakeDevice());
  COverlapped read;
  std::uint8_t byte = 0;
  ASSERT_EQ(port.Read(read, &byte), IoStart::kPending);
  line.HangUp();
  ASSERT_TRUE(WaitForRequest(read));
  std::uint32_t n = 0;
  EXPECT_FALSE(port.GetResult(read, n));
  EXPECT_EQ(port.Read(read, &byte), IoStart::kFailed);
  COverlapped write;
  EXPECT_EQ(port.Write(write, Bytes("AT\r")), IoStart::kFailed);
  ModemStatus status;
  EXPECT_FALSE(port.GetModemStatus(status));
}

TEST(SerialPortTest, SettingsCarryDtrAndRtsToTheDevice) {
  SocketLine line;
  SerialPort port(line.MakeDevice());
  {
    std::lock_guard lock(line.shared.mutex);
    EXPECT_TRUE(line.shared.dtr);  // raised when the port opens
    EXPECT_TRUE(line.shared.rts);
  }
  PortSettings settings;
  port.GetSettings(settings);
  settings.baud_rate = 2400;
  settings.rts_control = RtsControl::kOff;
  settings.dtr_control = DtrControl::kOff;
  ASSERT_TRUE(port.SetSettings(settings));
  PortSettings read_back;
  port.GetSettings(read_back);
  EXPECT_EQ(read_back, settings);
  std::lock_guard lock(line.shared.mutex);
  EXPECT_EQ(line.shared.applied.baud_rate, 2400u);
  EXPECT_FALSE(line.shared.dtr);
  EXPECT_FALSE(line.shared.rts);
}

}  // namespace
}  // namespace dialvane
