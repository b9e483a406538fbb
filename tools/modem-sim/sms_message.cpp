#include "tools/modem-sim/sms_message.h"

#include <cstdint>
#include <string>

namespace modemsim {
namespace {

// First octets: an SMS-DELIVER with "no more messages waiting", and an SMS-SUBMIT
// with a relative validity period, whose usual value is 167 (24 hours).
constexpr int kDeliverFirstOctet = 4;
constexpr int kSubmitFirstOctet = 17;
constexpr int kSubmitValidity = 167;
// Data coding schemes: GSM 7-bit text and 8-bit data.
constexpr int kSevenBitCoding = 0;
constexpr int kEightBitCoding = 4;

// The 7-bit codes of the body, or nullopt for a body of 8-bit data.
std::optional<std::string> SevenBitCodes(const SmsMessage& message) {
  if (!message.hex) return Utf8ToGsmCodes(message.text).value_or(std::string());
  std::optional<std::string> codes = FromHex(*message.hex);
  if (!codes) return std::nullopt;
  for (char code : *codes) {
    if (static_cast<uint8_t>(code) >= 0x80) return std::nullopt;
  }
  return codes;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

std::string_view StatusName(SmsStatus status) {
  switch (status) {
    case SmsStatus::kRecUnread:
      return "REC UNREAD";
    case SmsStatus::kRecRead:
      return "REC READ";
    case SmsStatus::kStoUnsent:
      return "STO UNSENT";
    case SmsStatus::kStoSent:
      return "STO SENT";
  }
  return "REC UNREAD";
}

std::optional<SmsStatus> StatusFromName(std::string_view name) {
  for (SmsStatus status :
       {SmsStatus::kRecUnread, SmsStatus::kRecRead, SmsStatus::kStoUnsent, SmsStatus::kStoSent}) {
    if (StatusName(status) == name) return status;
  }
  return std::nullopt;
}

bool IsReceived(SmsStatus status) {
  return status == SmsStatus::kRecUnread || status == SmsStatus::kRecRead;
}

bool IsPhoneNumber(std::string_view number) {
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.size() > 20) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int AddressType(std::string_view number) {
  const bool international = !number.empty() && number.front() == '+';
  const std::string_view digits = international ? number.substr(1) : number;
  if (digits.empty()) return 129;
  for (char c : digits) {
    if (c < '0' || c > '9') return 208;
  }
  return international ? 145 : 129;
}

std::string ListingHeader(const SmsMessage& message, const HeaderDetails& details) {
  std::string header = "+CMGL: " + std::to_string(message.index) + "," +
                       Quoted(StatusName(message.status)) + "," + Quoted(message.number) + ",";
  // A stored message has no time stamp; without details its header ends after the
  // empty name field, as a real modem prints it.
  if (IsReceived(message.status)) {
    header += "," + Quoted(message.time);
  } else if (details.show) {
    header += ",";
  }
  if (details.show) {
    header += "," + std::to_string(AddressType(message.number)) + "," +
              std::to_string(BodyLength(message));
  }
  return header;
}

std::string ReadingHeader(const SmsMessage& message, const HeaderDetails& details) {
  std::string header =
      "+CMGR: " + Quoted(StatusName(message.status)) + "," + Quoted(message.number) + ",";
  const bool received = IsReceived(message.status);
  if (received) header += "," + Quoted(message.time);
  if (!details.show) return header;
  const int coding = SevenBitCodes(message) ? kSevenBitCoding : kEightBitCoding;
  header += "," + std::to_string(AddressType(message.number));
  header += "," + std::to_string(received ? kDeliverFirstOctet : kSubmitFirstOctet);
  header += ",0," + std::to_string(coding);
  if (!received) header += "," + std::to_string(kSubmitValidity);
  header += "," + Quoted(details.centre) + "," + std::to_string(AddressType(details.centre));
  header += "," + std::to_string(BodyLength(message));
  return header;
}

std::string ListedBody(const SmsMessage& message, SmsCharset charset) {
  if (message.hex && charset == SmsCharset::kHex) return *message.hex;
  const std::optional<std::string> codes = SevenBitCodes(message);
  if (!codes) return *message.hex;
  return EncodeGsmBody(*codes, charset);
}

int BodyLength(const SmsMessage& message) {
  if (message.hex) return static_cast<int>(message.hex->size() / 2);
  return static_cast<int>(SevenBitCodes(message)->size());
}

}  // namespace modemsim
