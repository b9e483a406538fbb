#pragma once
// A job as the driver's status file tells it: its kind and whom it is for, and the
// result token it left in the job log.

#include <string>
#include <string_view>

#include "dialvane/core/command_language.h"

namespace dialvane {

struct JobSummary {
  // "Call to", "Get History", "Load to", "Send to", "Get messages", "Init Modem",
  // "Select Port": the command's own words.
  std::string kind;
  std::string number;   // "+79990000001" for the jobs that dial or send; empty otherwise
  std::string station;  // the station's name as the command gave it, or empty
  unsigned port = 0;    // the COM number of "Select Port"; 0 otherwise

  friend bool operator==(const JobSummary&, const JobSummary&) = default;
};

JobSummary SummaryOf(const CallToJob& job);
JobSummary SummaryOf(const GetHistoryJob& job);
JobSummary SummaryOf(const LoadToJob& job);
JobSummary SummaryOf(const SendToJob& job);
JobSummary SummaryOf(const SelectPortJob& job);
JobSummary SummaryOf(const GetMessagesJob& job);
JobSummary SummaryOf(const InitModemJob& job);

// Whether one write of a job to the job log is a result token: a text in angle brackets
// (the blanks after it belong to it, as in "< busy >           "), or the bare "OK" of
// a message the network took. Every job writes each of its tokens in one piece.
bool IsResultToken(std::string_view bytes);

// The last result token of the job in hand, taken from its job-log writes on the way
// to the history writer. Port thread only.
class ResultTokenTap {
 public:
  void Reset() { last_.clear(); }
  void See(std::string_view bytes) {
    if (IsResultToken(bytes)) last_.assign(bytes);
  }
  // Empty when the job wrote none.
  const std::string& last() const { return last_; }

 private:
  std::string last_;
};

}  // namespace dialvane
