#include "dialvane/modem/history_progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dialvane {
namespace {

// A station as a script. Dials connect unless `dials` says otherwise ('-' fails,
// '+' connects, in order); requests succeed with the station's total unless
// `replies` holds outcomes for that segment, taken in order, one per request:
//   'h' no header, 'b' no body, 'c' bad check byte, 'x' line dropped,
//   's' good with a 24-segment header, 'l' good with a 48-segment header.
struct Station {
  std::uint32_t total = 24;
  std::string dials;
  std::map<std::uint32_t, std::string> replies;
};

// Runs the download against the station as the job would and writes what it did:
// "D" a dial that connected, "D-" one that did not, "R<k>" a good request,
// "R<k>!<outcome>" a failed one, runs of good requests as "R<a>-<b>", "X" a
// reconnection, "A" the connect limit used up, "C" complete.
std::string Download(std::uint32_t connect_limit, std::uint32_t attempt_limit, Station station,
                     HistoryProgress* out = nullptr) {
  HistoryProgress progress(connect_limit, attempt_limit);
  std::vector<std::string> trace;
  std::size_t dial = 0;
  std::int64_t run_start = -1;
  std::uint32_t run_end = 0;
  const auto end_run = [&] {
    if (run_start < 0) return;
    std::string token = "R" + std::to_string(run_start);
    if (run_end != run_start) token += "-" + std::to_string(run_end);
    trace.push_back(token);
    run_start = -1;
  };
  for (int step = 0; step < 1000; ++step) {
    const HistoryStep next = progress.Next();
    if (next != HistoryStep::kRequestSegment) end_run();
    if (next == HistoryStep::kGiveUp || next == HistoryStep::kComplete) {
      trace.push_back(next == HistoryStep::kGiveUp ? "A" : "C");
      break;
    }
    if (next == HistoryStep::kReconnect) {
      trace.push_back("X");
      continue;
    }
    if (next == HistoryStep::kDial) {
      const bool up = dial >= station.dials.size() || station.dials[dial] == '+';
      ++dial;
      trace.push_back(up ? "D" : "D-");
      progress.Dialled(up);
      continue;
    }
    const std::uint32_t k = progress.segment();
    SegmentRequest(k);  // fatal for a segment no station keeps
    char outcome = station.total == 24 ? 's' : 'l';
    std::string& script = station.replies[k];
    if (!script.empty()) {
      outcome = script.front();
      script.erase(0, 1);
    }
    if (outcome == 's' || outcome == 'l') {
      if (run_start < 0) run_start = k;
      run_end = k;
      progress.SegmentReceived(outcome == 's' ? 24 : 48);
      continue;
    }
    end_run();
    trace.push_back("R" + std::to_string(k) + "!" + outcome);
    const SegmentFailure failure = outcome == 'h'   ? SegmentFailure::kNoHeader
                                   : outcome == 'b' ? SegmentFailure::kNoBody
                                   : outcome == 'c' ? SegmentFailure::kBadCheckByte
                                                    : SegmentFailure::kDisconnected;
    progress.SegmentFailed(failure);
  }
  if (out) *out = progress;
  std::string text;
  for (const std::string& token : trace)
    text += (text.empty() ? "" : " ") + token;
  return text;
}

// A station that answers the first `count` segments with 48-segment headers.
std::map<std::uint32_t, std::string> LongHeadersUpTo(std::uint32_t count) {
  std::map<std::uint32_t, std::string> replies;
  for (std::uint32_t k = 0; k < count; ++k)
    replies[k] = "l";
  return replies;
}

TEST(HistoryProgress, CourseOfTheDownload) {
  const struct {
    const char* what;
    std::uint32_t connect_limit;
    std::uint32_t attempt_limit;
    Station station;
    const char* trace;
  } cases[] = {
      {"connect limit 0 gives up at once", 0, 3, {24, "", {}}, "A"},
      {"a 24-segment station in one call", 3, 3, {24, "", {}}, "D R0-23 C"},
      {"a 48-segment station is asked for all 48", 3, 3, {48, "", {}}, "D R0-47 C"},
      {"attempt limit 0 redials until the connect limit is used up",
       3,
       0,
       {24, "", {}},
       "D X D X D X A"},
      {"failed dials use the connect limit", 2, 3, {24, "--", {}}, "D- D- A"},
      {"a failed dial, then the download", 2, 3, {24, "-+", {}}, "D- D R0-23 C"},
      {"a bad check byte repeats the segment in the same connection",
       3,
       3,
       {24, "", {{5, "c"}}},
       "D R0-4 R5!c R5-23 C"},
      {"a missing header and a missing body cost one attempt each",
       3,
       3,
       {24, "", {{7, "hb"}}},
       "D R0-6 R7!h R7!b R7-23 C"},
      {"a dropped line in segment 17 redials and resumes at 17",
       3,
       3,
       {24, "", {{17, "x"}}},
       "D R0-16 R17!x D R17-23 C"},
      {"the attempt limit reconnects and the next call resumes there",
       3,
       2,
       {24, "", {{3, "hh"}}},
       "D R0-2 R3!h R3!h X D R3-23 C"},
      {"the attempts start again with each segment",
       1,
       2,
       {24, "", {{3, "c"}, {4, "c"}}},
       "D R0-2 R3!c R3 R4!c R4-23 C"},
      {"successful dials count against the connect limit too",
       2,
       1,
       {24, "", {{5, "ccc"}}},
       "D R0-4 R5!c X D R5!c X A"},
      {"a lost line with the connect limit used up gives up",
       1,
       3,
       {48, "", {{40, "x"}}},
       "D R0-39 R40!x A"},
      // A station that turns out to keep only 24 segments while the second half is
      // asked for: it has nothing more to give, and nothing past segment 47 is ever
      // asked for.
      {"a 24-segment header in the second half completes the download",
       3,
       3,
       {48, "", {{30, "s"}}},
       "D R0-30 C"},
      {"and so do 24-segment headers ever after", 3, 3, {24, "", LongHeadersUpTo(25)}, "D R0-25 C"},
      {"the last header counts: 24 announced first, then 48",
       3,
       3,
       {48, "", {{0, "s"}}},
       "D R0-47 C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Download(c.connect_limit, c.attempt_limit, c.station), c.trace);
  }
}

TEST(HistoryProgress, TheLastHeaderSetsTheTotalTheRecordIsBuiltWith) {
  HistoryProgress done(3, 3);
  Download(3, 3, {48, "", {{30, "s"}}}, &done);
  EXPECT_EQ(done.total(), 24u);
  Download(3, 3, {48, "", {}}, &done);
  EXPECT_EQ(done.total(), 48u);
  EXPECT_EQ(done.segment(), 48u);
  EXPECT_EQ(done.dials(), 1u);
}

TEST(HistoryProgress, TheEndIsAnsweredAgain) {
  HistoryProgress gave_up(0, 3);
  EXPECT_EQ(gave_up.Next(), HistoryStep::kGiveUp);
  EXPECT_EQ(gave_up.Next(), HistoryStep::kGiveUp);
  EXPECT_EQ(gave_up.dials(), 0u);
}

TEST(HistoryProgress, LimitsAtTheirHighestDoNotWrapAround) {
  HistoryProgress progress(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(progress.Next(), HistoryStep::kDial);
  progress.Dialled(true);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(progress.Next(), HistoryStep::kRequestSegment);
    progress.SegmentFailed(SegmentFailure::kBadCheckByte);
  }
  EXPECT_EQ(progress.segment(), 0u);
  EXPECT_TRUE(progress.connected());
}

}  // namespace
}  // namespace dialvane
