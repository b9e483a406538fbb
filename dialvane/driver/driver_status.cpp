/*
 * Turns the driver's status into the ordered JSON of its status file and keeps the list of
 * finished jobs. RecordFinishedJob keeps one finished job per kind, newest first.
 * DriverStatusFacts reads that order: the front entry becomes "last_job" and the rest
 * "earlier_jobs". Job texts pass through Cp1251ToUtf8 and times through LocalTimestamp on the way
 * out.
 */
#include "dialvane/driver/driver_status.h"

#include <algorithm>

#include "common/cp1251.h"
#include "common/local_timestamp.h"

namespace dialvane {
namespace {

nlohmann::ordered_json JobFacts(const JobSummary& job) {
  nlohmann::ordered_json facts = {{"kind", job.kind}};
  if (!job.number.empty()) facts["number"] = job.number;
  if (!job.station.empty()) facts["station"] = common::Cp1251ToUtf8(job.station);
  // A port of 0 means the job has none, so only Select Port jobs carry "port".
  if (job.port != 0) facts["port"] = job.port;
  return facts;
}

nlohmann::ordered_json FinishedFacts(const FinishedJob& finished) {
  nlohmann::ordered_json facts = JobFacts(finished.job);
  facts["result"] = common::Cp1251ToUtf8(finished.result);
  facts["ended"] = common::LocalTimestamp(finished.ended);
  return facts;
}

}  // namespace

const char* ModemConditionText(ModemCondition condition) {
  switch (condition) {
    case ModemCondition::kNotOpen:
      return "not open";
    case ModemCondition::kInitialising:
      return "initialising";
    case ModemCondition::kReady:
      return "ready";
    case ModemCondition::kFailed:
      return "failed";
    case ModemCondition::kInCall:
      return "in a call";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; such a
  // value reads as not open.
  return "not open";
}

void RecordFinishedJob(DriverStatus& status, FinishedJob job) {
  // Removing the earlier job of the same kind first keeps one entry per kind. For example, [Call
  // to, Get messages] plus a new Get messages becomes [Get messages (new), Call to].
  std::erase_if(status.finished,
                [&job](const FinishedJob& earlier) { return earlier.job.kind == job.job.kind; });
  status.finished.insert(status.finished.begin(), std::move(job));
}

nlohmann::ordered_json DriverStatusFacts(const DriverStatus& status, std::string_view address) {
  nlohmann::ordered_json port = {{"number", status.port_number},
                                 {"name", "COM" + std::to_string(status.port_number)}};
  // An empty address becomes JSON null, which DescribeDriverStatus shows as "no device".
  port["address"] = address.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(address);
  nlohmann::ordered_json facts = {{"port", port}, {"modem", ModemConditionText(status.modem)}};
  if (status.modem == ModemCondition::kFailed) {
    facts["modem_error"] = common::Cp1251ToUtf8(status.modem_error);
  }
  if (status.job) {
    facts["job"] = JobFacts(*status.job);
    facts["job"]["started"] = common::LocalTimestamp(status.job_started);
  } else {
    facts["job"] = nullptr;
  }
  facts["last_job"] =
      status.finished.empty() ? nlohmann::ordered_json() : FinishedFacts(status.finished.front());
  nlohmann::ordered_json earlier = nlohmann::ordered_json::array();
  // Starts at 1 because entry 0 is already written as "last_job".
  for (std::size_t i = 1; i < status.finished.size(); ++i)
    earlier.push_back(FinishedFacts(status.finished[i]));
  facts["earlier_jobs"] = earlier;
  return facts;
}

}  // namespace dialvane
