// The transit pipe: bytes in order at any amount, job-log writes that wait for the
// reader's handling, standard output taken over, and the end of input.
#include "dialvane/core/transit_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

namespace dialvane {
namespace {

using namespace std::chrono_literals;

// Reads up to and including `last`, reporting every piece handled as the history
// writer does.
std::string ReadUntil(TransitPipe& pipe, char last) {
  std::string got;
  std::array<char, 64> buffer;
  while (got.empty() || got.back() != last) {
    const std::size_t size = pipe.Read(buffer);
    got.append(buffer.data(), size);
    pipe.Handled(size);
  }
  return got;
}

std::string ReadExactly(TransitPipe& pipe, std::size_t count) {
  std::string got;
  std::array<char, 64> buffer;
  while (got.size() < count)
    got.append(buffer.data(), pipe.Read(std::span(buffer).first(count - got.size())));
  return got;
}

TEST(TransitPipe, CarriesEveryByteInOrderFarBeyondWhatThePipeHolds) {
  TransitPipe pipe(false);
  std::string sent;
  for (std::size_t i = 0; i < (std::size_t{1} << 20) + 17; ++i)
    sent.push_back(static_cast<char>(i * 7 + i / 256));

  // Pieces of every size from one byte to far more than the pipe holds.
  std::thread writer([&] {
    std::size_t at = 0;
    std::size_t piece = 1;
    while (at < sent.size()) {
      const std::size_t size = std::min(piece, sent.size() - at);
      pipe.Write(std::string_view(sent).substr(at, size));
      at += size;
      piece = piece * 3 % 200003 + 1;
    }
  });
  std::string got;
  std::array<char, 4096> buffer;
  while (got.size() < sent.size())
    got.append(buffer.data(), pipe.Read(buffer));
  writer.join();

  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

TEST(TransitPipe, AReadTakesWhatIsThereUpToTheBufferSize) {
  TransitPipe pipe(false);
  pipe.Write("Init Modem");
  std::array<char, 4> small;
  EXPECT_EQ(std::string(small.data(), pipe.Read(small)), "Init");
  std::array<char, 64> large;
  EXPECT_EQ(std::string(large.data(), pipe.Read(large)), " Modem");
}

TEST(TransitPipe, AJobLogWriteReturnsOnlyOnceTheReaderHasHandledAllItsBytes) {
  TransitPipe pipe(false);
  std::atomic<bool> returned{false};
  std::thread writer([&] {
    pipe.WriteAndWait("Init Modem  ...  ");
    returned = true;
  });

  EXPECT_EQ(ReadExactly(pipe, 17), "Init Modem  ...  ");
  // Read is not handled: the writer still waits (a writer that did not would be let go
  // by now).
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned);
  pipe.Handled(16);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned) << "one byte is still unhandled";
  pipe.Handled(1);
  writer.join();
  EXPECT_TRUE(returned);
}

TEST(TransitPipe, WritersTakeTurnsAndEachWaitsForItsOwnBytes) {
  TransitPipe pipe(false);
  constexpr int kPieces = 200;
  std::atomic<int> returned{0};
  std::atomic<bool> ahead{false};
  std::atomic<std::size_t> handled{0};
  const auto write = [&](char letter) {
    for (int i = 0; i < kPieces; ++i) {
      pipe.WriteAndWait(std::string(5, letter));
      // Both writers' bytes so far are 5 per returned piece at least.
      if (handled.load() < 5u * static_cast<std::size_t>(++returned)) ahead = true;
    }
  };
  std::thread a(write, 'a');
  std::thread b(write, 'b');
  std::string got;
  std::array<char, 3> buffer;  // smaller than a piece: a piece is handled in parts
  while (got.size() < 2u * 5u * kPieces) {
    const std::size_t size = pipe.Read(buffer);
    got.append(buffer.data(), size);
    handled += size;
    pipe.Handled(size);
  }
  a.join();
  b.join();
  EXPECT_FALSE(ahead) << "a writer returned before its bytes were handled";
  for (std::size_t at = 0; at < got.size(); at += 5)
    ASSERT_EQ(got.substr(at, 5), std::string(5, got[at])) << "pieces stay whole, at " << at;
}

TEST(TransitPipe, AStoppedReaderLetsWaitingWritersGoAndLaterWritesAreDropped) {
  TransitPipe pipe(false);
  auto waiting = std::async(std::launch::async, [&] { pipe.WriteAndWait(std::string("\0", 1)); });
  EXPECT_EQ(ReadExactly(pipe, 1), std::string("\0", 1));
  pipe.ReaderStopped();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);

  auto late = std::async(std::launch::async, [&] { pipe.WriteAndWait("Port Manager stopped."); });
  ASSERT_EQ(late.wait_for(10s), std::future_status::ready) << "no one will handle it";
  pipe.Write("|");
  std::array<char, 64> buffer;
  EXPECT_EQ(std::string(buffer.data(), pipe.Read(buffer)), "|") << "nothing entered the pipe";
}

TEST(TransitPipe, TakenOverStandardOutputCarriesTheJobLogAtOnce) {
  std::fflush(stdout);
  std::string got;
  {
    TransitPipe pipe(true);
    std::thread port_thread([&] {
      // The job log waits for the reader ...
      WriteJobLog("Init Modem\n");
      // ... plain output does not. No line end and no flush: only an unbuffered
      // standard output is in the pipe before the marker that goes in past it.
      std::fputs("< done >", stdout);
      pipe.Write("|");
    });
    got = ReadUntil(pipe, '|');
    port_thread.join();
  }
  EXPECT_EQ(got, "Init Modem\n< done >|");
  // Standard output is the test's own again: neither closed nor a pipe without reader.
  EXPECT_NE(std::fputs("\n", stdout), EOF);
}

TEST(TransitPipeDeathTest, ReadingWhenEveryWriterHasGoneIsFatal) {
  EXPECT_EXIT(
      {
        TransitPipe pipe(true);
        std::fclose(stdout);
        char buffer[16];
        pipe.Read(buffer);
      },
      ::testing::ExitedWithCode(1), "^Transit Pipe reading failure\n$");
}

}  // namespace
}  // namespace dialvane
