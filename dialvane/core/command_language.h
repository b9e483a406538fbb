#pragma once
// The driver's command language: one line of text per job, from the monitor or from
// the operator. RecogniseCommand() tells which of the sixteen forms a line is and
// what the job's arguments are; it runs nothing.
//
//   Get History from +N [( name )] [, A , B] or [, ,]   history download
//   Load to +N , K , file  or  Load to +N , , file       program load
//   Send to +N , +C , text                               SMS through centre C
//   Call to +N [( name )] , [T] , text                   data call
//   Get messages                                         SMS inbox
//   Init Modem                                           modem initialisation
//   Select Port COMn:                                    port change (operator only)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dialvane {

// Phone numbers are "+" and 11 to 14 decimal digits by value.
inline constexpr uint64_t kMinPhoneNumber = 10000000000ull;        // 11 digits
inline constexpr uint64_t kPhoneNumberLimit = 100000000000000ull;  // 15 digits
inline constexpr uint32_t kDefaultConnectAttempts = 3;
inline constexpr uint32_t kDefaultTriesPerSegment = 3;
inline constexpr uint32_t kDefaultLoaderAttempts = 3;
inline constexpr uint32_t kDefaultCallWaitMs = 5000;
inline constexpr size_t kMaxSmsText = 160;
inline constexpr uint32_t kPortCount = 256;

enum class CommandSource : uint8_t { kMonitor = 0, kOperator = 1 };

struct GetHistoryJob {
  uint64_t phone = 0;
  std::optional<std::string> station;  // as written, trailing spaces kept
  uint32_t connect_attempts = kDefaultConnectAttempts;
  uint32_t tries_per_segment = kDefaultTriesPerSegment;
  bool operator==(const GetHistoryJob&) const = default;
};

struct LoadToJob {
  uint64_t phone = 0;
  uint32_t loader_attempts = kDefaultLoaderAttempts;  // 1 to 9
  std::string file_name;
  bool operator==(const LoadToJob&) const = default;
};

struct SendToJob {
  uint64_t destination = 0;
  uint64_t service_centre = 0;
  std::string text;
  bool operator==(const SendToJob&) const = default;
};

struct CallToJob {
  uint64_t phone = 0;
  uint32_t wait_ms = kDefaultCallWaitMs;  // 0 to 99999
  std::string text;                       // as written: the log and the monitor see this
  std::vector<uint8_t> bytes;             // the decoded text: the station receives this
  std::optional<std::string> station;
  bool operator==(const CallToJob&) const = default;
};

struct GetMessagesJob {
  bool operator==(const GetMessagesJob&) const = default;
};

struct InitModemJob {
  bool operator==(const InitModemJob&) const = default;
};

struct SelectPortJob {
  uint32_t port_index = 0;  // COMn is index n - 1
  bool operator==(const SelectPortJob&) const = default;
};

using CommandJob = std::variant<std::monostate, GetHistoryJob, LoadToJob, SendToJob, CallToJob,
                                GetMessagesJob, InitModemJob, SelectPortJob>;

enum class Rejection {
  kNone,               // recognised: the job runs
  kUnrecognised,       // no form matched
  kSmsTextTooLong,     // a "Send to" line whose text is over 160 characters
  kMalformedCallText,  // a "Call to" line whose text has a bad bracket group
};

struct Recognition {
  int form = 0;  // 1 to 16, the form that matched; 0 when none did
  Rejection rejection = Rejection::kUnrecognised;
  CommandJob job;  // std::monostate unless recognised
  bool recognised() const { return rejection == Rejection::kNone; }
  bool operator==(const Recognition&) const = default;
};

// Recognises one command line. The text ends at its first zero byte, if it has one.
// "Select Port" is a form only for the operator.
Recognition RecogniseCommand(std::string_view text, CommandSource source);

// One line for people: the form and the job with its arguments, or why the line was
// rejected. Texts are shown as they are (Windows-1251 bytes).
std::string DescribeRecognition(const Recognition& recognition);

}  // namespace dialvane
