// The GRP daily history import over hostile history files: the monitor's notice names a
// file in the agent's GRPHistory folder, and the import splits the file into one record
// per enabled channel, stores each and queues it (kind 52), over the store and sender of
// agent_doubles.h.
//
// The first byte chooses the file: bit 0 names it as a day that has ended ("23-59" in
// the name) or not; bit 1 makes it as long as the rest of the input, else the rest is
// padded with zeros (or cut) to a day's length. The rest is the file's bytes.
//
// Properties, against an independent reading of the file's layout: a file of another
// length than a day's stores and queues nothing (a longer one is read up to a day's
// length); otherwise every enabled channel, and only those, is stored and queued once,
// in channel order, with the controller, the channel, the scale, the name and the unit
// of its descriptor and every raw sample (a reading not taken, at the end of a day, as
// the channel's low value cut to an integer).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "fuzz/agent_doubles.h"
#include "fuzz/temporary_folder.h"
#include "tarnwick/records/grp_history_file.h"
#include "tarnwick/records/grp_history_record.h"
#include "tarnwick/relay/history_import.h"

namespace {

namespace fs = std::filesystem;
using fuzzing::Fail;
using tarnwick::GrpHistoryFile;
using tarnwick::GrpHistoryRecord;

const std::vector<std::string> kServers = {"10.0.0.1"};

const fs::path& HistoryFolder() {
  static const fuzzing::TemporaryFolder home("fuzz_grp_history");
  static const fs::path folder = [] {
    fs::create_directories(home.path() / tarnwick::kHistoryFolderName);
    return home.path() / tarnwick::kHistoryFolderName;
  }();
  return folder;
}

std::vector<uint8_t> Notice(int32_t controller, const std::string& name) {
  std::vector<uint8_t> notice(tarnwick::GrpHistoryNotice::kSize, 0);
  std::memcpy(notice.data(), &controller, 4);
  notice[4] = static_cast<uint8_t>(name.size());
  std::memcpy(notice.data() + 5, name.data(), name.size());
  return notice;
}

// The file's layout: channel c (1 to 12) has its 41-byte descriptor at 51 + 41 c, and
// its sample k, high byte first, at 582 + 24 k + 2 c.
struct Channel {
  bool enabled;
  float low;
  float high;
  std::string name;
  std::string unit;
};

Channel ChannelOf(std::span<const uint8_t> file, int c) {
  const uint8_t* d = file.data() + 51 + 41 * c;
  Channel channel;
  channel.enabled = d[0] != 0;
  std::memcpy(&channel.low, d + 1, 4);
  std::memcpy(&channel.high, d + 5, 4);
  channel.name.assign(reinterpret_cast<const char*>(d + 19), std::min<size_t>(d[18], 10));
  channel.unit.assign(reinterpret_cast<const char*>(d + 30), std::min<size_t>(d[29], 3));
  return channel;
}

int32_t RawSample(std::span<const uint8_t> file, int c, size_t k, bool end_of_day, float low) {
  const size_t at = 582 + 24 * k + 2 * static_cast<size_t>(c);
  const int32_t reading = file[at] << 8 | file[at + 1];
  if (!end_of_day || reading != 65535) return reading;
  if (std::isnan(low)) return 0;
  const double cut = std::trunc(static_cast<double>(low));
  if (cut <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (cut >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(cut);
}

bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool end_of_day = (data[0] & 1) != 0;
  const bool as_long_as_given = (data[0] & 2) != 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (!as_long_as_given) bytes.resize(GrpHistoryFile::kSize, 0);

  const std::string name = end_of_day ? "000005_2026-05-01_23-59.hst" : "000005_12-00.hst";
  const fs::path path = HistoryFolder() / name;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  fuzzing::RecordingHistoryStore store;
  fuzzing::RecordingSender sender(kServers);
  sender.keep_payloads = true;
  fuzzing::NullLog log;
  tarnwick::HistoryImport import(kServers, store, sender, log, HistoryFolder());
  import.Import(Notice(5, name));
  fs::remove(path);

  if (bytes.size() < GrpHistoryFile::kSize) {
    if (!sender.kinds.empty() || store.stored != 0) Fail("a short history file imported");
    return 0;
  }
  const std::span<const uint8_t> file = std::span(bytes).first(GrpHistoryFile::kSize);
  int32_t controller;
  std::memcpy(&controller, file.data() + 4, 4);
  size_t next = 0;
  for (int c = 1; c <= GrpHistoryFile::kChannels; ++c) {
    const Channel channel = ChannelOf(file, c);
    if (!channel.enabled) continue;
    if (next >= sender.payloads.size()) Fail("an enabled channel not queued");
    if (sender.kinds[next] != 52) Fail("a history record queued as another kind");
    std::vector<uint8_t>& payload = sender.payloads[next++];
    if (payload.size() < GrpHistoryRecord::kSize) Fail("a history message without its record");
    const GrpHistoryRecord record(std::span<uint8_t>(payload).last(GrpHistoryRecord::kSize));
    if (record.part() != c || record.controller_id() != controller)
      Fail("a record of another channel or controller");
    if (!SameBits(record.low(), channel.low) || !SameBits(record.high(), channel.high) ||
        record.channel_name() != channel.name || record.unit() != channel.unit)
      Fail("a record whose descriptor is not the channel's");
    for (size_t k = 0; k < GrpHistoryRecord::kSamples; ++k) {
      if (record.raw_sample(k) != RawSample(file, c, k, end_of_day, channel.low))
        Fail("a raw sample that is not the file's");
    }
  }
  if (next != sender.payloads.size()) Fail("a channel queued that is not enabled");
  if (store.stored != static_cast<int>(next)) Fail("other rows stored than records queued");
  return 0;
}
