// Cost of the queue database on one embedded database file in a temporary folder.
//
// (a) Storing: InsertSkz, which takes the row number from the generator and commits
//     every row, against a bare loop of the same INSERT with one commit per row through
//     the same Firebird client and connection settings (the statement prepared once,
//     then per row a transaction started, the INSERT run and committed), in the same
//     run: each round runs both loops back to back (which goes first alternates); the
//     median rates and the median of the rounds' ratios are printed (goal: the queue
//     database keeps at least 0.9 of the bare rate). With Forced Writes on, both wait
//     for the disk's flushes; the output tells whether it is on.
// (b) The resend of unsent SKZ rows stored for two servers (stored in one transaction
//     beforehand): rows read, encoded and queued per second, median of rounds.
//
//   build/bench/queue_database [ROWS_PER_ROUND [ROUNDS [RESEND_ROWS]]]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/packed_record.h"
#include "figure.h"
#include "tarnwick/controller/agent_log.h"
#include "tarnwick/records/reason.h"
#include "tarnwick/records/skz_station_record.h"
#include "tarnwick/store/database_parameters.h"
#include "tarnwick/store/database_time.h"
#include "tarnwick/store/firebird_client.h"
#include "tarnwick/store/queue_database.h"
#include "tarnwick/store/queue_statements.h"
#include "tarnwick/uplink/held_message_queue.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tarnwick::StationInfoBlock;
using tarnwick::StationInfoBytes;

const std::string kServer1 = "10.0.0.1";
const std::string kServer2 = "192.168.5.20";
const std::string kInsertAgent = "bench agent";
const std::string kResendAgent = "resend agent";

class NullMemo : public tarnwick::LogMemo {
 public:
  int LineCount() const override { return 0; }
  void Clear() override {}
  void AppendLine(const std::string&) override {}
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A station report as the monitor sends one: a reason, an identifier, a name, and
// bytes that differ from place to place.
StationInfoBytes Station(int32_t id) {
  StationInfoBytes block{};
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<uint8_t>((i * 13 + id) % 251);
  common::PackedWriter header{std::span(block).first(tarnwick::DeviceInfoHeader::kSize)};
  header.SetI32(4, 0);
  header.SetI32(8, tarnwick::kReasonSetDeviceSettings);
  header.SetI32(12, 0);
  common::PackedWriter station{std::span(block).subspan(tarnwick::DeviceInfoHeader::kSize)};
  station.SetI32(0, id);
  station.SetShortString(24, tarnwick::SkzStationRecord::kNameCapacity,
                         "station " + std::to_string(id));
  return block;
}

// The SKZ insert exactly as the queue database words it, prepared once, with the values
// it binds.
class BareInsert {
 public:
  BareInsert(tarnwick::firebird::Attachment& db, tarnwick::firebird::Transaction& transaction)
      : statement_(db, transaction, tarnwick::kSkzStatements.insert) {}

  void Run(tarnwick::firebird::Transaction& transaction, const std::string& org, int32_t unique_id,
           const StationInfoBytes& block, const std::string& address, int32_t tip) {
    StationInfoBytes copy = block;
    const StationInfoBlock view(copy);
    const std::string name = view.station().name();
    const tarnwick::firebird::Parameter parameters[] = {
        {":ORG", org},
        {":SKZID", view.station().station_id()},
        {":UNIQUEID", unique_id},
        {":NAME", name},
        {":DATAVERSION", 2},
        {":DATA", std::span<const uint8_t>(copy)},
        {":DT", tarnwick::DatabaseTimeNow()},
        {":REASON", view.header().reason()},
        {":SENDED", 0},
        {":IP", address},
        {":TIP", tip},
    };
    statement_.Run(transaction, parameters);
  }

 private:
  tarnwick::firebird::Statement statement_;
};

bool ForcedWrites(tarnwick::firebird::Attachment& db) {
  tarnwick::firebird::Transaction transaction(db);
  tarnwick::firebird::Statement query(db, transaction,
                                      "SELECT MON$FORCED_WRITES FROM MON$DATABASE");
  tarnwick::firebird::Cursor row = query.Run(transaction, {});
  if (!row.Next()) throw std::runtime_error("MON$DATABASE gave no row");
  const bool on = row.Integer(0) == 1;
  query.CloseCursor();
  transaction.Commit();
  return on;
}

int Run(const fs::path& folder, int rows_per_round, int rounds, int resend_rows) {
  tarnwick::QueueDatabaseSettings settings;
  settings.path = folder.string();
  NullMemo memo;
  tarnwick::AgentLog log(memo, folder / "TarnwickError.txt", [] { return false; });
  const std::vector<std::string> servers = {kServer1, kServer2};
  tarnwick::HeldMessageQueue sender([](std::function<void()> f) { f(); });
  tarnwick::QueueDatabase dm(servers, sender, log);
  dm.set_agent_name(kInsertAgent);
  dm.Open(settings);

  tarnwick::firebird::Attachment bare(tarnwick::QueueDatabaseName(settings.path),
                                      tarnwick::ConnectionBlock(settings));
  std::optional<BareInsert> insert;
  {
    tarnwick::firebird::Transaction transaction(bare);
    insert.emplace(bare, transaction);
    transaction.Commit();
  }
  std::printf("queue database: %s, embedded engine\n",
              tarnwick::QueueDatabaseName(settings.path).c_str());
  std::printf("  Forced Writes:          %s\n", ForcedWrites(bare) ? "on" : "off");

  // (a) InsertSkz against the bare INSERT, alternating which goes first.
  std::vector<double> dm_rates, bare_rates;
  int32_t next_station = 1;
  int32_t next_bare_row = 1'000'000'000;  // far above what the generator hands out here
  const auto data_module_round = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < rows_per_round; ++i) {
      StationInfoBytes block = Station(next_station++);
      if (!dm.InsertSkz(StationInfoBlock(block), kServer1, tarnwick::RowTip::kSingleReport,
                        false)) {
        throw std::runtime_error("InsertSkz failed");
      }
    }
    dm_rates.push_back(rows_per_round / SecondsSince(start));
  };
  const auto bare_round = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < rows_per_round; ++i) {
      const StationInfoBytes block = Station(next_station++);
      tarnwick::firebird::Transaction transaction(bare);
      insert->Run(transaction, kInsertAgent, next_bare_row++, block, kServer1, 2);
      transaction.Commit();
    }
    bare_rates.push_back(rows_per_round / SecondsSince(start));
  };
  // Each round pairs the two loops back to back, so that the ratio of a round sees the
  // same load on the machine and the same size of table.
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      data_module_round();
      bare_round();
    } else {
      bare_round();
      data_module_round();
    }
    ratios.push_back(dm_rates.back() / bare_rates.back());
  }
  std::printf("  (a) %d rounds of %d rows, one commit per row, medians:\n", rounds, rows_per_round);
  std::printf("      InsertSkz:          %9.1f rows/s\n", Median(dm_rates));
  std::printf("      bare INSERT:        %9.1f rows/s\n", Median(bare_rates));
  std::printf(
      "      ratio:              %9.2f  (median of the rounds' ratios; goal at least 0.9)\n",
      Median(ratios));
  bench::Figure("queue insert (InsertSkz)", bench::Text("%.1f rows/s", Median(dm_rates)),
                bench::Text("%.1f rows/s (bare INSERT)", Median(bare_rates)), Median(ratios),
                "ratio at least 0.9", Median(ratios) >= 0.9);

  // (b) The resend of unsent rows of another agent, half for each server.
  auto start = Clock::now();
  {
    tarnwick::firebird::Transaction transaction(bare);
    for (int i = 0; i < resend_rows; ++i) {
      insert->Run(transaction, kResendAgent, i + 1, Station(100'000 + i / 2),
                  i % 2 == 0 ? kServer1 : kServer2, 2);
    }
    transaction.Commit();
  }
  const double store_seconds = SecondsSince(start);

  dm.set_agent_name(kResendAgent);
  std::vector<double> resend_rates;
  constexpr int kResendRounds = 3;
  for (int r = 0; r < kResendRounds; ++r) {
    sender.ClearSendQueue();
    start = Clock::now();
    dm.ResendSkz();
    const double seconds = SecondsSince(start);
    if (sender.QueueLength() != static_cast<size_t>(resend_rows)) {
      throw std::runtime_error("the resend queued " + std::to_string(sender.QueueLength()) +
                               " messages for " + std::to_string(resend_rows) + " rows");
    }
    resend_rates.push_back(resend_rows / seconds);
  }
  std::printf("  (b) resend of %d unsent SKZ rows for two servers (stored in %.1f s):\n",
              resend_rows, store_seconds);
  std::printf("      ResendSkz median:   %9.1f rows/s over %d rounds\n", Median(resend_rates),
              kResendRounds);

  insert.reset();
  dm.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows_per_round = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
  const int resend_rows = argc > 3 ? std::atoi(argv[3]) : 10000;
  if (rows_per_round <= 0 || rounds <= 0 || resend_rows <= 0) {
    std::fprintf(stderr, "usage: queue_database [ROWS_PER_ROUND [ROUNDS [RESEND_ROWS]]]\n");
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "queue-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  // The embedded engine keeps a lock file of every database it has opened in its lock
  // folder; this run's go with the temporary folder.
  if (std::getenv("FIREBIRD_LOCK") == nullptr) {
    fs::create_directory(folder / "lock");
    setenv("FIREBIRD_LOCK", (folder / "lock").c_str(), 1);
  }
  int code = 1;
  try {
    code = Run(folder, rows_per_round, rounds, resend_rows);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "queue_database: %s\n", e.what());
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return code;
}
