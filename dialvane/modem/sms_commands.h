#pragma once
// The texts of the two SMS jobs: what they write to the modem, what they wait for, and
// what they write to the job log. Both command lines start with a Ctrl-C, which makes
// the modem drop any half-typed line, and put the modem into text mode.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dialvane/core/command_language.h"
#include "dialvane/modem/sms_listing.h"

namespace dialvane {

// ---- Send to

// "Send to +<destination>, +<centre>, <text>  ...  "
std::string SendToHeading(const SendToJob& job);

// Sets the GSM character set, the validity and the service centre, then starts a
// message to the destination; the modem answers with its text prompt.
std::string SendToCommand(std::uint64_t service_centre, std::uint64_t destination);

// The text as typed after the prompt, with the Ctrl-Z that sends it.
std::string SmsTextToType(std::string_view text);

inline constexpr std::string_view kSmsPrompt = "\r\n>";
inline constexpr std::string_view kSmsAccepted = "\r\n+CMGS:";
inline constexpr std::uint32_t kSmsPromptLimitMs = 2000;
inline constexpr std::uint32_t kSmsAcceptLimitMs = 10000;
inline constexpr std::size_t kSmsReplyRegisterLength = 20;

// ---- Get messages

inline constexpr std::string_view kGetMessagesHeading = "Get Messages  ...  ";

// Lists the unread messages with their texts in hexadecimal, deletes the read ones,
// and asks for the storage state, whose report closes the listing.
inline constexpr std::string_view kListMessagesCommand =
    "\x03"
    "ATH; Q0; V1; +CMEE=1; +CMGF=1; +CSCS=\"HEX\"; +CMGL=\"REC UNREAD\"; +CMGD=0,3; +CPMS?\r";

// The whole listing must arrive within this time.
inline constexpr std::uint32_t kListingLimitMs = 10000;

// What the job does after a listing, by how it ended and how many messages it holds.
struct ListingReport {
  std::string log;     // the result token
  bool print = false;  // report the messages (job log lines and SMS records)
  bool warn = false;   // send SMSGettingWarning after them
};
ListingReport ReportOfListing(ListingEnd end, std::size_t good);

}  // namespace dialvane
