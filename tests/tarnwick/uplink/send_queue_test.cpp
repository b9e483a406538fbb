// The owning lists under the sender's queues, and the two purges that keep the send
// queue of an unreachable server bounded.

#include "tarnwick/uplink/send_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/uplink/message_codec.h"
#include "tarnwick/uplink/owning_lists.h"

namespace {

using namespace std::chrono_literals;
using tarnwick::LockedOwningList;
using tarnwick::OwningList;
using tarnwick::QueuedMessage;
using tarnwick::SenderClock;
using tarnwick::SendQueue;

// Counts its own destructions, so that a test sees which entries a list freed.
struct Tracked {
  // Keeps only a pointer to the caller's vector, so that vector must outlive every Tracked and
  // every copy of it.
  Tracked(int value, std::vector<int>& freed) : value(value), freed(&freed) {}
  // A copy records the same value when it is destroyed, so a copy's destruction cannot be told
  // apart from the original's in freed.
  Tracked(const Tracked&) = default;
  ~Tracked() { freed->push_back(value); }
  int value;
  std::vector<int>* freed;
};

// Works for both list kinds: OwningList::Get gives a pointer and LockedOwningList::Get an
// optional, and both take ->. Every entry up to Count is read, so the list must hold no gaps.
template <typename List>
std::vector<int> Values(const List& list) {
  std::vector<int> values;
  for (size_t i = 0; i < list.Count(); ++i)
    values.push_back(list.Get(i)->value);
  return values;
}

// Capacity matches Count after every Add and Delete, with no spare room. Delete(0) shifts the rest
// down to 1,2,3,4, so Delete(3) removes 4, and 9 is then appended.
TEST(TjClassListTest, CapacityFollowsTheCountOneByOne) {
  std::vector<int> freed;
  OwningList<Tracked> list;
  EXPECT_EQ(list.Capacity(), 0u);
  for (int i = 0; i < 5; ++i) {
    list.Add(std::make_unique<Tracked>(i, freed));
    EXPECT_EQ(list.Capacity(), static_cast<size_t>(i + 1));
  }
  list.Delete(0);
  EXPECT_EQ(list.Capacity(), 4u);
  list.Delete(3);
  EXPECT_EQ(list.Capacity(), 3u);
  list.Add(std::make_unique<Tracked>(9, freed));
  EXPECT_EQ(list.Capacity(), 4u);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 9}));
}

TEST(TjClassListTest, DeleteFreesExactlyTheEntryAndIgnoresAnIndexOutOfRange) {
  std::vector<int> freed;
  OwningList<Tracked> list;
  for (int i = 0; i < 4; ++i)
    list.Add(std::make_unique<Tracked>(i, freed));

  list.Delete(2);
  EXPECT_EQ(freed, std::vector<int>{2});
  EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 3}));

  // Any index at or past Count, up to SIZE_MAX, must leave the list untouched and free nothing.
  for (const size_t index : {size_t{3}, size_t{100}, SIZE_MAX}) {
    list.Delete(index);
    EXPECT_EQ(list.Count(), 3u) << index;
    EXPECT_EQ(list.Capacity(), 3u) << index;
  }
  EXPECT_EQ(freed, std::vector<int>{2});
  // An index out of range gives nullptr instead of failing.
  EXPECT_EQ(list.Get(3), nullptr);
  EXPECT_EQ(list.Get(SIZE_MAX), nullptr);
}

TEST(TjClassListTest, ClearFreesEverythingAndGivesTheMemoryBack) {
  std::vector<int> freed;
  OwningList<Tracked> list;
  for (int i = 0; i < 3; ++i)
    list.Add(std::make_unique<Tracked>(i, freed));
  list.Clear();
  EXPECT_EQ(freed, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Capacity(), 0u);
  EXPECT_EQ(list.Get(0), nullptr);
  // Deleting from an emptied list frees nothing more.
  list.Delete(0);
  EXPECT_EQ(freed.size(), 3u);
}

TEST(TjSafeClassListTest, SameRulesBehindItsLock) {
  std::vector<int> freed;
  LockedOwningList<Tracked> list;
  for (int i = 0; i < 3; ++i)
    list.Add(std::make_unique<Tracked>(i, freed));
  EXPECT_EQ(list.Capacity(), 3u);
  // The locked list hands out a copy inside an optional, which is empty when the index is out of
  // range.
  EXPECT_FALSE(list.Get(3).has_value());
  ASSERT_TRUE(list.Get(1).has_value());
  EXPECT_EQ(list.Get(1)->value, 1);

  freed.clear();  // the copies Get handed out
  list.Delete(7);
  EXPECT_EQ(list.Count(), 3u);
  list.Delete(1);
  EXPECT_EQ(freed, std::vector<int>{1});
  EXPECT_EQ(list.Capacity(), 2u);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Capacity(), 0u);
  EXPECT_FALSE(list.Get(0).has_value());
}

// Each thread adds its own run of values (0 to 1999 and 2000 to 3999) and reads back the last
// entry while the other is adding. Since Count is exactly 4000, 4000 distinct values seen means
// none was lost or duplicated.
TEST(TjSafeClassListTest, TwoThreadsAddingAndReadingLoseNothing) {
  LockedOwningList<int> list;
  constexpr int kEach = 2000;
  auto add = [&list](int first) {
    for (int i = 0; i < kEach; ++i) {
      list.Add(std::make_unique<int>(first + i));
      (void)list.Get(list.Count() - 1);
    }
  };
  std::thread other(add, kEach);
  add(0);
  other.join();
  ASSERT_EQ(list.Count(), static_cast<size_t>(2 * kEach));
  std::vector<bool> seen(2 * kEach, false);
  for (size_t i = 0; i < list.Count(); ++i)
    seen[static_cast<size_t>(*list.Get(i))] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 2 * kEach);
}

// --- purges -----------------------------------------------------------------------------

std::string Encoded(int32_t kind, std::string_view name, size_t body_size = 0) {
  // Builds the message from kind, name and a body of body_size 0x5A bytes, then returns its
  // encoded text as the queue stores it.
  const std::vector<uint8_t> body(body_size, 0x5A);
  return tarnwick::EncodeMessage(tarnwick::BuildMessage(kind, name, body));
}

// Kind 99 with a name that differs for each n, so each keep-alive's text is unique and its
// position can be checked.
std::string KeepAlive(int n) {
  return Encoded(99, "Agent " + std::to_string(n));
}

// The stamp defaults to the time of the call; PurgeQueuedBefore compares against it.
void Add(SendQueue& list, std::string text, std::string address,
         SenderClock::time_point stamp = SenderClock::now()) {
  list.Add(
      std::make_unique<QueuedMessage>(QueuedMessage{std::move(text), std::move(address), stamp}));
}

std::vector<std::string> Texts(const SendQueue& list) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < list.Count(); ++i)
    texts.push_back(list.Get(i)->text);
  return texts;
}

TEST(SendListPurgeTest, KeepAlivePurgeTakesOnlyTheRealKeepAlives) {
  // A message of another kind whose text has "63" further on, and one that has the
  // prefix's digits without their place.
  const std::string reply = Encoded(101, "Agent");
  const std::string closing = Encoded(103, "Agent");
  const std::string device = Encoded(3, "GPRS", 544 - 41);
  // Guards the test's premise: without a "63" after the prefix, device would prove nothing about a
  // match found further into the text.
  ASSERT_NE(device.find("63", tarnwick::kAgentPrefix.size()), std::string::npos)
      << "the device message should have a 63 token after its kind";
  const std::string shifted = "VOSKAR=0$63$0$0$0$0$0$0$";

  SendQueue list;
  Add(list, KeepAlive(1), "a");
  Add(list, reply, "a");
  Add(list, KeepAlive(2), "b");
  Add(list, device, "b");
  Add(list, shifted, "b");
  Add(list, KeepAlive(3), "a");
  Add(list, closing, "a");
  ASSERT_TRUE(list.Get(0)->text.starts_with("VOSKAR=63$"));

  EXPECT_EQ(list.PurgeKeepAlives(), 3u);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{reply, device, shifted, closing}));
  // Each address stays with its entry: index 1 is now device, which was added with "b".
  EXPECT_EQ(list.Get(1)->address, "b");
  EXPECT_EQ(list.PurgeKeepAlives(), 0u);
}

// Other messages follow keep-alives 0, 100, ..., 1000, which makes 11 of them. Only the first 1001
// keep-alives go, so 1001 to 1004 stay behind all 11 others.
TEST(SendListPurgeTest, KeepAlivePurgeStopsAfter1001FromTheFront) {
  SendQueue list;
  const std::string other = Encoded(101, "Agent");
  for (int i = 0; i < 1005; ++i) {
    Add(list, KeepAlive(i), "a");
    if (i % 100 == 0) Add(list, other, "a");
  }
  const size_t others = list.Count() - 1005;

  EXPECT_EQ(list.PurgeKeepAlives(), 1001u);
  ASSERT_EQ(list.Count(), others + 4);
  // The last four remain, in their order, behind the other messages.
  for (size_t i = 0; i < others; ++i)
    EXPECT_EQ(list.Get(i)->text, other) << i;
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(list.Get(others + static_cast<size_t>(i))->text, KeepAlive(1001 + i));
  EXPECT_EQ(list.PurgeKeepAlives(), 4u);
  EXPECT_EQ(list.Count(), others);
}

// The purge removes only stamps strictly before the cut, so an entry exactly at the cut stays. A
// default time_point is far older than the cut, so "direct" is removed as well.
TEST(SendListPurgeTest, AgePurgeTakesWhatIsOlderThanTheCutAndEveryDirectMessage) {
  const SenderClock::time_point cut = SenderClock::now() - 600s;
  struct Entry {
    const char* text;
    SenderClock::time_point stamp;
    bool kept;
  };
  const Entry entries[] = {
      {"new", cut + 590s, true},
      {"direct", SenderClock::time_point{}, false},  // put straight into the send queue
      {"exactly at the cut", cut, true},
      {"a moment too old", cut - 1ms, false},
      {"old", cut - 3600s, false},
      {"newest", cut + 600s, true},
  };
  SendQueue list;
  std::vector<std::string> kept;
  for (const Entry& entry : entries) {
    Add(list, entry.text, "a", entry.stamp);
    if (entry.kept) kept.emplace_back(entry.text);
  }
  EXPECT_EQ(list.PurgeQueuedBefore(cut), 3u);
  EXPECT_EQ(Texts(list), kept);
}

// Fresh entries follow old 0, 50, ..., 300, which makes 7. The purge stops after 301 old ones, so
// old 301 to 304 remain after fresh 300, and a second call removes them.
TEST(SendListPurgeTest, AgePurgeStopsAfter301FromTheFront) {
  const SenderClock::time_point cut = SenderClock::now() - 600s;
  SendQueue list;
  for (int i = 0; i < 305; ++i) {
    Add(list, "old " + std::to_string(i), "a", cut - 1s);
    if (i % 50 == 0) Add(list, "fresh " + std::to_string(i), "a", cut + 1s);
  }
  const size_t fresh = list.Count() - 305;

  EXPECT_EQ(list.PurgeQueuedBefore(cut), 301u);
  std::vector<std::string> expected;
  for (int i = 0; i < 305; i += 50)
    expected.push_back("fresh " + std::to_string(i));
  for (int i = 301; i < 305; ++i)
    expected.push_back("old " + std::to_string(i));
  EXPECT_EQ(Texts(list), expected);
  EXPECT_EQ(list.PurgeQueuedBefore(cut), 4u);
  EXPECT_EQ(list.Count(), fresh);
}

}  // namespace
