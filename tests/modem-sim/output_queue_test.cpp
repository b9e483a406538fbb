#include "tools/modem-sim/output_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace modemsim {
namespace {

std::string DrainAll(OutputQueue& queue) {
  std::string all;
  for (std::string_view next; !(next = queue.Next()).empty();) {
    all += next;
    queue.Consume(next.size());
  }
  return all;
}

TEST(OutputQueue, KeepsTheOrderAcrossPartialWrites) {
  OutputQueue queue;
  queue.AppendData("abc");
  queue.AppendProtocol("<1>");
  queue.AppendData("def");
  std::string written;
  while (!queue.empty()) {
    written += queue.Next().substr(0, 2);  // a descriptor that takes two bytes at a time
    queue.Consume(std::min<size_t>(2, queue.Next().size()));
  }
  EXPECT_EQ(written, "abc<1>def");
}

TEST(OutputQueue, DropUnsentDataKeepsProtocolAndWhatIsUnderWay) {
  OutputQueue queue;
  queue.AppendData("under way");
  queue.Consume(3);
  queue.AppendData(" joined?");  // not joined to a chunk already started
  queue.AppendProtocol("<1>");
  queue.AppendData("dropped");
  queue.AppendProtocol("<2>");
  queue.DropUnsentData();
  EXPECT_EQ(DrainAll(queue), "er way<1><2>");
}

TEST(OutputQueue, HeldQueueOffersNothingAndKeepsEverything) {
  OutputQueue queue;
  queue.AppendData("x");
  queue.SetHeld(true);
  EXPECT_TRUE(queue.Next().empty());
  EXPECT_FALSE(queue.empty());
  queue.AppendProtocol("y");
  queue.SetHeld(false);
  EXPECT_EQ(DrainAll(queue), "xy");
}

}  // namespace
}  // namespace modemsim
