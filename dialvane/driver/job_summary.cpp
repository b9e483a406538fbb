/*
 * Builds the JobSummary for each kind of command and recognises result tokens among job-log
 * writes. Only Call to and Get History carry a station name, and Select Port carries a COM number
 * instead of a phone number.
 */
#include "dialvane/driver/job_summary.h"

#include "dialvane/modem/station_text.h"

namespace dialvane {
namespace {

// The name without the blanks and control characters around it, as the job log shows it.
std::string StationName(const std::optional<std::string>& name) {
  if (!name) return {};
  const std::size_t first = name->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  std::size_t end = name->size();
  // Trims from the end every byte up to and including the blank, but from the front only blank,
  // \t, \r and \n. The unsigned cast makes bytes 0x80 and above count as text.
  while (end > first && static_cast<unsigned char>((*name)[end - 1]) <= ' ')
    --end;
  return name->substr(first, end - first);
}

}  // namespace

JobSummary SummaryOf(const CallToJob& job) {
  return {"Call to", StationNumberText(job.phone), StationName(job.station), 0};
}

JobSummary SummaryOf(const GetHistoryJob& job) {
  return {"Get History", StationNumberText(job.phone), StationName(job.station), 0};
}

JobSummary SummaryOf(const LoadToJob& job) {
  return {"Load to", StationNumberText(job.phone), {}, 0};
}

JobSummary SummaryOf(const SendToJob& job) {
  return {"Send to", StationNumberText(job.destination), {}, 0};
}

JobSummary SummaryOf(const SelectPortJob& job) {
  // port_index counts from 0, so index 2 gives COM3.
  return {"Select Port", {}, {}, job.port_index + 1};
}

JobSummary SummaryOf(const GetMessagesJob&) {
  return {"Get messages", {}, {}, 0};
}

JobSummary SummaryOf(const InitModemJob&) {
  return {"Init Modem", {}, {}, 0};
}

bool IsResultToken(std::string_view bytes) {
  const std::size_t end = bytes.find_last_not_of(' ');
  if (end == std::string_view::npos) return false;
  const std::string_view token = bytes.substr(0, end + 1);
  if (token == "OK") return true;
  // Thus "<>" is too short, while "< busy >   " counts because its blanks were cut above.
  return token.size() >= 3 && token.front() == '<' && token.back() == '>';
}

}  // namespace dialvane
