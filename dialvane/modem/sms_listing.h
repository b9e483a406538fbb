#pragma once
// The SIM inbox as the modem lists it in text mode with the "HEX" character set: a
// "+CMGL:" header per unread message, its text as pairs of hexadecimal digits, and the
// "+CPMS:" storage report that closes the listing. These are pure functions over the
// received characters; the job feeds them from the port under one deadline.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dialvane {

// The received characters of the listing, one at a time. nullopt means the listing's
// deadline has passed: the listing ends there.
class ListingSource {
 public:
  virtual ~ListingSource() = default;
  virtual std::optional<std::uint8_t> Next() = 0;
};

// Converts a time in 100-ns units since 1601 from UTC to the machine's local time;
// nullopt when it cannot. Injected so that the parsing does not depend on the zone of
// the machine it runs on.
using UtcToLocalFileTime = std::optional<std::int64_t> (*)(std::int64_t utc_file_time);

struct SmsMessage {
  static constexpr std::size_t kMaxText = 239;

  std::uint64_t sender = 0;
  std::int64_t sent_local = 0;  // 100-ns units since 1601, local time
  std::array<char, kMaxText + 1> text{};
  std::size_t text_length = 0;

  std::string_view Text() const { return {text.data(), text_length}; }
};

// Static storage for one listing: no allocation while the modem's answer arrives.
struct MessageTable {
  static constexpr std::size_t kCapacity = 128;

  std::array<SmsMessage, kCapacity> entries;
  std::size_t good = 0;  // entries[0, good) are the decoded messages, in listing order
  std::size_t bad = 0;   // headers that could not be decoded

  // Zeroes the counters; the entries stay as they are until overwritten.
  void Reset() {
    good = 0;
    bad = 0;
  }
};

enum class EntryOutcome {
  kStored,       // the header and the text were decoded
  kUndecodable,  // the entry is to be counted bad; the listing goes on
  kDeadline,     // the listing's deadline passed in the middle of the entry
};

// Decodes one entry whose "+CMGL:" has just been received: the rest of the header line,
// CR LF, then the text. `last` receives the character that ended the entry (on
// kStored and kUndecodable), which the search for the next header must see first.
EntryOutcome ParseMessageEntry(ListingSource& source, UtcToLocalFileTime to_local,
                               SmsMessage& entry, std::uint8_t& last);

// How a listing ended; the numbers are those the job log shows.
enum class ListingEnd : long {
  kComplete = 0,     // the storage report came and every header was decoded
  kDeadline = 3,     // the listing did not come whole in time
  kTableFull = 4,    // a header arrived with the table already full
  kUndecodable = 5,  // the storage report came, but some headers were not decoded
};

// Reads a whole listing into `table` (whose counters the caller has reset), from the
// first character after the listing command was written.
ListingEnd ReadMessageList(ListingSource& source, UtcToLocalFileTime to_local, MessageTable& table);

}  // namespace dialvane
