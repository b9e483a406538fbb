// The test's own runner of child programs: what it writes to a child's standard input.

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ChildStdin;

TEST(ChildProcess, WritesTheChildsInputAndClosesIt) {
  ChildProcess cat({"/bin/cat"}, {}, ChildStdin::kPipe);
  ASSERT_TRUE(cat.WriteStdin("first line\nsecond "));
  EXPECT_EQ(cat.ReadLine(10s), "first line");
  ASSERT_TRUE(cat.WriteStdin("line\n"));
  EXPECT_EQ(cat.ReadLine(10s), "second line");
  cat.CloseStdin();
  cat.CloseStdin();
  // cat ends only when it sees the end of its input.
  EXPECT_EQ(cat.Finish(10s), 0);
  EXPECT_THROW(cat.WriteStdin("late"), std::logic_error);
}

TEST(ChildProcess, WritingToAChildThatNoLongerReadsFailsWithoutEndingTheTest) {
  ChildProcess done({"/bin/sh", "-c", "exit 0"}, {}, ChildStdin::kPipe);
  EXPECT_EQ(done.Finish(10s), 0);
  EXPECT_FALSE(done.WriteStdin("nobody reads this\n"));
}

TEST(ChildProcess, InputStaysTheTestsOwnUnlessAPipeIsAskedFor) {
  ChildProcess child({"/bin/sh", "-c", "echo ran"});
  EXPECT_THROW(child.WriteStdin("x"), std::logic_error);
  EXPECT_EQ(child.ReadLine(10s), "ran");
  EXPECT_EQ(child.Finish(10s), 0);
}

}  // namespace
