#pragma once
// A short message stored on the SIM, and how the modem shows it in text mode: the
// +CMGL and +CMGR headers and the body in the character set in force.

#include <optional>
#include <string>
#include <string_view>

#include "tools/modem-sim/sms_charset.h"

namespace modemsim {

enum class SmsStatus { kRecUnread, kRecRead, kStoUnsent, kStoSent };

// "REC UNREAD", "REC READ", "STO UNSENT", "STO SENT".
std::string_view StatusName(SmsStatus status);
std::optional<SmsStatus> StatusFromName(std::string_view name);

// Received messages carry the sender and the centre's time stamp; stored outgoing
// ones only their destination.
bool IsReceived(SmsStatus status);

struct SmsMessage {
  int index = 0;
  SmsStatus status = SmsStatus::kRecUnread;
  // The sender of a received message or the destination of a stored one, as listed.
  std::string number;
  // The time stamp of a received message as listed: "yy/MM/dd,hh:mm:ss+zz".
  std::string time;
  // The text (UTF-8, within the GSM default alphabet), unless `hex` is set: the body
  // as the HEX character set shows it, listed verbatim.
  std::string text;
  std::optional<std::string> hex;
};

// What the header needs beyond the message: +CSDH and, for +CMGR, the service centre.
struct HeaderDetails {
  bool show = false;   // +CSDH=1
  std::string centre;  // +CSCA
};

// "", or up to 20 digits with an optional leading "+": what +CSCA and +CMGS take.
bool IsPhoneNumber(std::string_view number);

// Type of address of a listed number: 145 international ("+" and digits), 129
// national (digits only), 208 alphanumeric (anything else).
int AddressType(std::string_view number);

// "+CMGL: 1,\"REC UNREAD\",\"+79161234567\",,\"26/12/13,10:00:00+12\"" and, with
// details, ",145,5" (type of address and body length) after it.
std::string ListingHeader(const SmsMessage& message, const HeaderDetails& details);

// "+CMGR: ..." with, when details are shown, the first octet, protocol identifier,
// coding scheme and the service centre as well.
std::string ReadingHeader(const SmsMessage& message, const HeaderDetails& details);

// The body line in `charset`. A text becomes its GSM codes in that set. A hex body
// whose pairs are all 7-bit codes is such a text too outside HEX; any other hex body
// stands for 8-bit data, which a modem shows as hexadecimal pairs in every set.
std::string ListedBody(const SmsMessage& message, SmsCharset charset);

// The <length> of the header: 7-bit codes of a text, pairs of a hex body.
int BodyLength(const SmsMessage& message);

}  // namespace modemsim
