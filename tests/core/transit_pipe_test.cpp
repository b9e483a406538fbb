// The transit pipe: bytes in order at any amount, standard output taken over, and the
// end of input.
#include "dialvane/core/transit_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <thread>

namespace dialvane {
namespace {

std::string ReadUntil(TransitPipe& pipe, char last) {
  std::string got;
  std::array<char, 64> buffer;
  while (got.empty() || got.back() != last)
    got.append(buffer.data(), pipe.Read(buffer));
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

TEST(TransitPipe, TakenOverStandardOutputCarriesTheJobLogAtOnce) {
  std::fflush(stdout);
  std::string got;
  {
    TransitPipe pipe(true);
    WriteJobLog("Init Modem\n");
    // No line end and no flush: only an unbuffered standard output is in the pipe
    // before the marker that goes in past it.
    std::fputs("< done >", stdout);
    pipe.Write("|");
    got = ReadUntil(pipe, '|');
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
