// The reader of ModemPort as the jobs use it, one character per ReadPort, over a device
// that reports its lines among the data: bursts larger than the reader's buffer, the
// count of bytes still queued across the reader and the port, DSR sensitivity judging
// each byte of a burst by the lines it came with, characters taken before the line
// drop that followed them, line changes serviced while characters are buffered, and a
// purge or a cancel with the reader holding characters or waiting for them.

#include <gtest/gtest.h>

#include <string>

#include "dialvane/driver/memory_screen.h"
#include "dialvane/serial/modem_port.h"
#include "dialvane/serial/new_character.h"
#include "dialvane/sync/wait_for.h"
#include "tests/dialvane/serial/reported_lines_device.h"
#include "tests/dialvane/sync/signal_probe.h"

namespace dialvane {
namespace {

using testing::IsSignalled;
using testing::ReportedLines;

constexpr ModemStatus kLinesUp{.cts = true, .dsr = true, .ring = false, .dcd = true, .known = true};
constexpr ModemStatus kDsrOff{.cts = true, .dsr = false, .ring = false, .dcd = true, .known = true};
constexpr ModemStatus kBothOff{
    .cts = true, .dsr = false, .ring = false, .dcd = false, .known = true};

std::string Pattern(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i)
    text += static_cast<char>('a' + i % 23);
  return text;
}

class ModemPortReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModemPortServices services;
    services.screen = &screen_;
    services.address_of = [](unsigned) { return std::string("reported-lines"); };
    services.open_device = [this](const std::string&) {
      DeviceOpenResult opened;
      opened.device = lines_.MakeDevice();
      return opened;
    };
    port_ = std::make_unique<ModemPort>(std::move(services));
    ASSERT_EQ(port_->OpenPort(0).failure, OpenFailure::kNone);
    port_->StartWorking();  // the line watch and the reader armed, as after an initialisation
  }

  // Takes characters the way the jobs do until `count` came or the wait ends with
  // something else; answers the characters.
  std::string Take(std::size_t count, WaitHandle also = WaitHandle()) {
    std::string got;
    port_->port_timer.Start(5000);
    while (got.size() < count) {
      const WaitHandle ready =
          also.IsValid() ? port_->WaitFor(port_->CharacterReady(), port_->port_timer.Handle(), also)
                         : port_->WaitFor(port_->CharacterReady(), port_->port_timer.Handle());
      last_ = ready;
      if (ready != port_->CharacterReady()) break;
      port_->ReadPort();
      got += static_cast<char>(port_->new_character.current);
    }
    return got;
  }

  MemoryScreen screen_;
  ReportedLines lines_;
  std::unique_ptr<ModemPort> port_;
  WaitHandle last_;
};

TEST_F(ModemPortReaderTest, ABurstLargerThanTheReadersBufferComesWholeInOrderAndIsCountedDown) {
  const std::string burst = Pattern(2 * kReaderBufferSize + 1000);
  lines_.Send(burst);
  lines_.Wake();

  // The whole burst came in one receive: after each character, the rest of it is still
  // queued, whether in the reader's buffer or in the port.
  std::string got;
  std::string miscounted;
  for (std::size_t i = 0; i < burst.size(); ++i) {
    got += Take(1);
    if (got.size() != i + 1) break;
    const std::size_t left = burst.size() - got.size();
    if (port_->new_character.still_queued != left && miscounted.empty()) {
      miscounted = "after character " + std::to_string(i + 1) + ": " +
                   std::to_string(port_->new_character.still_queued) + " still queued, " +
                   std::to_string(left) + " left";
    }
  }
  EXPECT_EQ(got, burst);
  EXPECT_EQ(miscounted, "");

  // Drained: the reader waits at the port again and nothing is ready.
  EXPECT_FALSE(port_->new_character.HoldsCharacters());
  EXPECT_FALSE(IsSignalled(port_->CharacterReady()));
  lines_.Send("Z");
  lines_.Wake();
  EXPECT_EQ(Take(1), "Z");
}

// Each byte of one receive is judged by the lines it came with. The modem's DSR drops
// in the middle of the burst and comes back before its end.
TEST_F(ModemPortReaderTest, DsrSensitivityJudgesEachByteOfABurstByItsOwnLines) {
  struct Case {
    bool sensitive;
    const char* expected;
  };
  for (const Case& c : {Case{true, "before|after"}, Case{false, "before|while off|after"}}) {
    SCOPED_TRACE(c.sensitive ? "DSR sensitive" : "not DSR sensitive");
    port_->SetDsrFlowControl(c.sensitive);
    lines_.SendThenLines("before|", kDsrOff);
    lines_.SendThenLines("while off|", kLinesUp);
    lines_.Send("after");
    lines_.Wake();
    EXPECT_EQ(Take(std::string(c.expected).size()), c.expected);
    EXPECT_FALSE(port_->new_character.HoldsCharacters());
  }
}

// What a station sent before it hung up still belongs to its answer: a job waiting for
// characters and for the line drop takes them all before it sees the drop.
TEST_F(ModemPortReaderTest, CharactersBeforeALineDropAreAllTakenBeforeTheDropIsSeen) {
  port_->SetDsrFlowControl(true);
  const std::string answer = Pattern(kReaderBufferSize + 500);
  lines_.SendThenLines(answer, kBothOff);
  lines_.Send("after the drop");
  lines_.Wake();
  EXPECT_EQ(Take(answer.size() + 1, port_->line.any_off.Handle()), answer);
  EXPECT_EQ(last_, port_->line.any_off.Handle());
  EXPECT_TRUE(IsSignalled(port_->line.both_off.Handle()));
  EXPECT_EQ(port_->new_character.still_queued, 0u);
}

// Every wait services the line-change record first, also while the reader holds
// characters: the line events show a change before the next character is taken.
TEST_F(ModemPortReaderTest, ALineChangeIsServicedByTheNextWaitWhileCharactersAreBuffered) {
  lines_.Send("RING\r\n");
  lines_.Wake();
  ASSERT_EQ(Take(1), "R");
  ASSERT_TRUE(port_->new_character.HoldsCharacters());
  ASSERT_TRUE(IsSignalled(port_->line.dsr_on.Handle()));

  lines_.SendThenLines("", kDsrOff);
  lines_.Wake();
  for (int i = 0; i < 500 && !IsSignalled(port_->comm_event.Handle()); ++i)
    usleep(1000);
  ASSERT_TRUE(IsSignalled(port_->comm_event.Handle()));
  EXPECT_EQ(Take(1), "I");
  EXPECT_TRUE(IsSignalled(port_->line.dsr_off.Handle()));
  EXPECT_TRUE(IsSignalled(port_->line.any_off.Handle()));
  EXPECT_EQ(Take(4), "NG\r\n");
}

// How the modem's initialisation starts: the reader is idled (its requests cancelled,
// its characters forgotten), the port purged, and the reader armed again. Nothing from
// before may come after, whether it was in the reader's buffer or still at the port.
TEST_F(ModemPortReaderTest, AnInitialisationDropsWhatTheReaderHoldsAndWhatThePortQueued) {
  const std::string stale = Pattern(kReaderBufferSize + 200);
  lines_.Send(stale);
  lines_.Wake();
  ASSERT_EQ(Take(10), stale.substr(0, 10));
  ASSERT_TRUE(port_->new_character.HoldsCharacters());

  ASSERT_TRUE(port_->IdleForInit());
  EXPECT_FALSE(port_->new_character.HoldsCharacters());
  EXPECT_FALSE(IsSignalled(port_->CharacterReady()));
  EXPECT_EQ(port_->new_character.still_queued, 0u);
  ASSERT_TRUE(port_->port().Purge(kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear));
  port_->UpdateLineState();
  port_->ReadPort();

  lines_.Send("OK\r\n");
  lines_.Wake();
  EXPECT_EQ(Take(4), "OK\r\n");
  EXPECT_FALSE(port_->new_character.HoldsCharacters());
}

// A read waiting at the port when the reader is idled ends there: bytes that arrive
// afterwards neither land in the reader nor signal it, and the next armed read gets
// them.
TEST_F(ModemPortReaderTest, ACancelWhileAReadWaitsLeavesLaterBytesForTheNextRead) {
  ASSERT_FALSE(IsSignalled(port_->CharacterReady()));  // armed, nothing arrived
  ASSERT_TRUE(port_->IdleForInit());
  lines_.Send("late");
  lines_.Wake();
  // The port's thread takes the bytes in; give it the time, then look.
  std::uint32_t queued = 0;
  for (int i = 0; i < 500 && (port_->port().ClearError(queued), queued < 4); ++i)
    usleep(1000);
  EXPECT_EQ(queued, 4u);
  EXPECT_FALSE(IsSignalled(port_->CharacterReady()));
  EXPECT_FALSE(port_->new_character.HoldsCharacters());

  port_->UpdateLineState();
  port_->ReadPort();
  EXPECT_EQ(Take(4), "late");
}

}  // namespace
}  // namespace dialvane
