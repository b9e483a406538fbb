#include "dialvane/modem/sms_commands.h"

#include <cstdio>

#include "dialvane/modem/station_text.h"

namespace dialvane {
std::string SendToHeading(const SendToJob& job) {
  return "Send to " + StationNumberText(job.destination) + ", " +
         StationNumberText(job.service_centre) + ", " + job.text + "  ...  ";
}

std::string SendToCommand(std::uint64_t service_centre, std::uint64_t destination) {
  return "\x03"
         "ATH; Q0; V1; +CMEE=1; +CMGF=1; +CSCS=\"GSM\"; +CSMP=1,167,0,0; +CSCA=\"" +
         StationNumberText(service_centre) + "\"; +CMGS=\"" + StationNumberText(destination) +
         "\"\r";
}

std::string SmsTextToType(std::string_view text) {
  std::string typed(text);
  typed += '\x1A';
  return typed;
}

ListingReport ReportOfListing(ListingEnd end, std::size_t good) {
  const long code = static_cast<long>(end);
  char text[48];
  if (end == ListingEnd::kComplete) {
    if (good == 0) return {"< no messages >", false, false};
    return {"< done >", true, false};
  }
  if (good == 0) {
    std::snprintf(text, sizeof text, "< modem error #%ld >", code);
    return {text, false, true};
  }
  std::snprintf(text, sizeof text, "< done with modem error #%ld >", code);
  return {text, true, true};
}

}  // namespace dialvane
