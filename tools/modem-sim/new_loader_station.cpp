/*
 * Plays a station running the new loader on the far end of a data call. OnData feeds each byte
 * from the driver into a state machine: it waits for a request, then reads segment commands in
 * three parts (header, packed data, sum line) and the start command, while runs of filler bytes
 * bring announcements. A good segment is checked and written into `flash_`, and a report goes back
 * through the link unless the scenario's fault for that attempt changes or suppresses it. Start
 * saves the received program and either confirms or withholds confirmation for a number of filler
 * runs.
 */
#include "tools/modem-sim/new_loader_station.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "dialvane/loader/station_loaders.h"
#include "tools/modem-sim/scenario_values.h"

namespace modemsim {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kRequest = "#US~";
constexpr std::string_view kCommandHead = "Load segment 0x";
constexpr std::string_view kStartCommand = "Start new program for station\r";
// Digits sit at offsets 0, 7, 13 and 19, and the rest is fixed text that SegmentOfHeader checks.
constexpr size_t kHeaderRest = 23;  // "05 ( 0xFA, 0xAF, 0x50 )"
constexpr size_t kSumLineSize = 32;
// The tail window only needs to hold the longest text searched for in idle; both kCommandHead and
// kRequest are shorter than the start command.
constexpr size_t kTailSize = kStartCommand.size();
constexpr char kFiller = 0x05;
// Filler bytes closer together than this are one run and get one announcement; the
// driver's synchronisation sends single ones seconds apart.
constexpr milliseconds kFillerRunGap{500};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the driver writes upper-case digits only
}

// `digits` upper-case hexadecimal digits of `text` at `at`.
std::optional<unsigned> HexAt(std::string_view text, size_t at, size_t digits) {
  unsigned value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int digit = HexDigit(text[at + i]);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return value;
}

bool TextAt(std::string_view text, size_t at, std::string_view expected) {
  return text.substr(at, expected.size()) == expected;
}

// The segment number of a header's rest when its three checks agree with it and it
// names a segment below the station loader.
std::optional<int> SegmentOfHeader(std::string_view rest) {
  if (rest.size() != kHeaderRest || !TextAt(rest, 2, " ( 0x") || !TextAt(rest, 9, ", 0x") ||
      !TextAt(rest, 15, ", 0x") || !TextAt(rest, 21, " )")) {
    return std::nullopt;
  }
  const auto k = HexAt(rest, 0, 2);
  const auto inverted = HexAt(rest, 7, 2);
  const auto with_aa = HexAt(rest, 13, 2);
  const auto with_55 = HexAt(rest, 19, 2);
  if (!k || !inverted || !with_aa || !with_55) return std::nullopt;
  if (*inverted != (*k ^ 0xFF) || *with_aa != (*k ^ 0xAA) || *with_55 != (*k ^ 0x55)) {
    return std::nullopt;
  }
  if (*k >= static_cast<unsigned>(kSegmentCount)) return std::nullopt;
  return static_cast<int>(*k);
}

struct SumLine {
  unsigned sum;
  unsigned complement;
};

// Layout: "Segment CRC = 0x" (16 chars), the sum's four digits at 16, " ( 0x" at 20, the
// complement's four digits at 25 and " )\r" at 29, which makes 32 chars.
std::optional<SumLine> ParseSumLine(std::string_view line) {
  if (line.size() != kSumLineSize || !TextAt(line, 0, "Segment CRC = 0x") ||
      !TextAt(line, 20, " ( 0x") || !TextAt(line, 29, " )\r")) {
    return std::nullopt;
  }
  const auto sum = HexAt(line, 16, 4);
  const auto complement = HexAt(line, 25, 4);
  if (!sum || !complement) return std::nullopt;
  return SumLine{*sum, *complement};
}

// Segments stack downward from the station loader: segment 0 starts kSegmentDataBytes below it,
// and segment 1 starts twice that below it.
uint32_t SegmentBase(int segment) {
  return dialvane::kStationLoaderAddress - static_cast<uint32_t>(segment + 1) * kSegmentDataBytes;
}

}  // namespace

NewLoaderStation::NewLoaderStation(LoaderPlanState plan, size_t version)
    : plan_(std::move(plan)), version_(version) {}

void NewLoaderStation::OnConnect(StationLink& link) {
  link_ = &link;
}

// When this follows filler bytes, a run is marked as already going, so the rest of that run brings
// no second announcement.
void NewLoaderStation::TakeOver(StationLink& link, const char* cause, bool after_filler) {
  link_ = &link;
  state_ = State::kIdle;
  Announce(cause);
  if (after_filler) {
    filler_run_ = true;
    ArmFillerRunEnd();
  }
}

// The link is rechecked after each byte so that no byte is handled once the station has been
// released.
void NewLoaderStation::OnData(std::string_view bytes) {
  if (link_ == nullptr) return;
  received_.append(bytes);
  for (const char c : bytes) {
    OnByte(c);
    if (link_ == nullptr) return;
  }
}

void NewLoaderStation::OnByte(char c) {
  switch (state_) {
    case State::kAwaitRequest:
      tail_ += c;
      // The window keeps the last four bytes, so the request matches wherever it ends in the
      // stream.
      if (tail_.size() > kRequest.size()) tail_.erase(0, tail_.size() - kRequest.size());
      if (tail_ == kRequest) {
        tail_.clear();
        state_ = State::kIdle;
        Announce("request");
      }
      return;
    case State::kIdle:
      OnIdleByte(c);
      return;
    case State::kHeader:
      command_ += c;
      if (command_.size() == kHeaderRest) EndHeader();
      return;
    case State::kData:
      // Packed data characters always have the top bit set.
      if ((static_cast<uint8_t>(c) & 0x80) == 0) {
        // Not a packed character: the command broke off; the byte may begin another.
        EmitLoaderEvent(*link_, "segment",
                        {{"segment", segment_}, {"result", "bad_command"}, {"fault", "none"}});
        state_ = State::kIdle;
        OnIdleByte(c);
        return;
      }
      packed_ += c;
      // `command_` is reused to collect the sum line that follows the data.
      if (packed_.size() == kPackedSegmentChars) {
        command_.clear();
        state_ = State::kSumLine;
      }
      return;
    case State::kSumLine:
      command_ += c;
      // The line ends at CR or at 32 chars, whichever comes first; a line cut short by CR then
      // fails ParseSumLine's size check.
      if (c == '\r' || command_.size() == kSumLineSize) EndCommand();
      return;
  }
}

void NewLoaderStation::OnIdleByte(char c) {
  if (c == kFiller) {
    OnFiller();
  } else {
    filler_run_ = false;
  }
  tail_ += c;
  if (tail_.size() > kTailSize) tail_.erase(0, tail_.size() - kTailSize);
  const std::string_view tail = tail_;
  // The tail is cleared on a command match, so the bytes of one command cannot help match the
  // next.
  if (tail.ends_with(kCommandHead)) {
    tail_.clear();
    command_.clear();
    state_ = State::kHeader;
  } else if (tail.ends_with(kStartCommand)) {
    tail_.clear();
    Start();
  } else if (tail.ends_with(kRequest)) {
    Announce("request");
  }
}

// Only a run's first filler byte announces and counts toward a withheld confirmation. For times =
// 3, Start sets withheld_left_ to 2: filler runs one and two only count it down, and run three
// confirms.
void NewLoaderStation::OnFiller() {
  if (!filler_run_) {
    Announce("filler");
    if (confirmation_due_) {
      if (withheld_left_ > 0) {
        --withheld_left_;
      } else {
        Confirm();
      }
    }
  }
  filler_run_ = true;
  ArmFillerRunEnd();
}

// Each filler byte pushes the run's end back, so the run ends 500 ms after its last filler byte.
void NewLoaderStation::ArmFillerRunEnd() {
  link_->loop().Cancel(filler_timer_);
  filler_timer_ = link_->loop().After(kFillerRunGap, [this] {
    filler_timer_ = 0;
    filler_run_ = false;
  });
}

// `answered_` records that the station replied at least once, for the event OnCallEnded emits.
void NewLoaderStation::Announce(const char* cause) {
  answered_ = true;
  link_->SendToDriver(dialvane::LoaderAnnouncement(version_));
  EmitLoaderEvent(*link_, "announce", {{"version", version_}, {"cause", cause}});
}

void NewLoaderStation::EndHeader() {
  const std::optional<int> segment = SegmentOfHeader(command_);
  if (!segment) {
    EmitLoaderEvent(*link_, "segment",
                    {{"segment", nullptr},
                     {"result", "bad_command"},
                     {"fault", "none"},
                     {"header_hex", HexText(std::string(kCommandHead) + command_)}});
    // On a bad header the bytes already taken are not searched again; scanning resumes in idle
    // with an empty tail.
    state_ = State::kIdle;
    return;
  }
  segment_ = *segment;
  packed_.clear();
  state_ = State::kData;
}

void NewLoaderStation::EndCommand() {
  state_ = State::kIdle;
  // Every sum line counts as an attempt, good or bad, so the scenario's attempt numbers follow
  // what the driver sent.
  const int attempt = plan_.counts->NextSegmentCommand(link_->number(), segment_);
  const auto data = UnpackSegment(packed_);
  const std::optional<SumLine> line = ParseSumLine(command_);
  unsigned sum = 0;
  if (data) {
    for (const uint8_t byte : *data)
      sum += byte;
    // The sum is the bytes' total kept to 16 bits. For example, 0xFF and 0x02 give 0x0101, and the
    // complement must then be 0xFEFE.
    sum &= 0xFFFF;
  }
  const char* result = "ok";
  if (!data || !line) {
    result = "bad_command";
  } else if (line->sum != sum || line->complement != (sum ^ 0xFFFF)) {
    result = "crc_bad";
  }
  std::optional<LoaderFault> fault;
  // The first kind that matches wins, in the order listed; a fault is only named in the event when
  // the segment was good.
  for (const LoaderFaultKind kind : {LoaderFaultKind::kWrongSum, LoaderFaultKind::kFlashFailure,
                                     LoaderFaultKind::kSilentReport}) {
    if (!fault) fault = plan_.scenario->Find(kind, attempt, segment_);
  }
  const bool good = std::string_view(result) == "ok";
  nlohmann::ordered_json fields = {
      {"segment", segment_},
      {"attempt", attempt},
      {"result", result},
      {"fault", good && fault ? LoaderFaultName(fault->kind) : "none"}};
  if (data) fields["sum"] = sum;
  EmitLoaderEvent(*link_, "segment", fields);
  if (!good) return;  // no report: the driver's wait runs out

  const LoaderFaultKind kind = fault ? fault->kind : LoaderFaultKind::kSilent;
  // A flash failure leaves flash as it was; a silent report still writes the data.
  if (kind != LoaderFaultKind::kFlashFailure) {
    std::copy(data->begin(), data->end(), flash_.begin() + SegmentBase(segment_));
  }
  char report[80];
  switch (kind) {
    case LoaderFaultKind::kSilentReport:
      return;
    case LoaderFaultKind::kFlashFailure:
      // Reports number segments from one: segment_ 0 is reported as 0x01.
      std::snprintf(report, sizeof report, "\x03Segment 0x%02X writing failure.", segment_ + 1);
      break;
    case LoaderFaultKind::kWrongSum:
      std::snprintf(report, sizeof report,
                    "\x03Segment 0x%02X was written successfully, CRC = 0x%04X.", segment_ + 1,
                    (sum + 1) & 0xFFFF);
      break;
    default:
      std::snprintf(report, sizeof report,
                    "\x03Segment 0x%02X was written successfully, CRC = 0x%04X.", segment_ + 1,
                    sum);
      break;
  }
  answered_ = true;
  link_->SendToDriver(report);
}

void NewLoaderStation::Start() {
  const int attempt = plan_.counts->NextStart(link_->number());
  const std::optional<LoaderFault> fault =
      plan_.scenario->Find(LoaderFaultKind::kNoStartConfirmation, attempt);
  EmitLoaderEvent(*link_, "start",
                  {{"attempt", attempt}, {"fault", fault ? LoaderFaultName(fault->kind) : "none"}});
  // The saved image is a copy of flash with the loader's own image laid over it at the loader's
  // address.
  std::vector<uint8_t> image = flash_;
  const auto loader = dialvane::StationLoaderImage(version_);
  std::copy(loader.begin(), loader.end(), image.begin() + dialvane::kStationLoaderAddress);
  SaveReceivedProgram(*link_, *plan_.scenario, image);
  confirmation_due_ = true;
  if (fault) {
    // withheld_left_ counts the filler runs still to pass without confirming; the next run after
    // it reaches 0 confirms, through OnFiller.
    withheld_left_ = fault->times - 1;  // the start command's own confirmation is the first
    return;
  }
  Confirm();
}

void NewLoaderStation::Confirm() {
  confirmation_due_ = false;
  answered_ = true;
  link_->SendToDriver("\x03Program was started.");
  EmitLoaderEvent(*link_, "started");
}

// Cancelling the timer keeps its callback from running once the station has been released.
void NewLoaderStation::Release() {
  if (link_ == nullptr) return;
  link_->loop().Cancel(filler_timer_);
  filler_timer_ = 0;
  link_ = nullptr;
}

void NewLoaderStation::OnCallEnded() {
  if (link_ == nullptr) return;
  // The link is taken before Release clears `link_`, so the closing event can still be sent
  // through it.
  StationLink& link = *link_;
  Release();
  link.events().Emit({{"event", "station"},
                      {"number", link.number()},
                      {"received_hex", HexText(received_)},
                      {"answered", answered_}});
}

}  // namespace modemsim
