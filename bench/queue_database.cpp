// Cost of the queue database on one embedded database file in a temporary folder.
//
// (a) Storing: InsertSkz, which looks the station up, takes the row number from the
//     generator and commits every row, against a bare loop of the same INSERT with one
//     commit per row through the same Qt driver and connection settings, in the same
//     run: each round runs both loops back to back (which goes first alternates); the
//     median rates and the median of the rounds' ratios are printed (goal: the data
//     module keeps at least 0.8 of the bare rate). With Forced Writes on, both wait for
//     the disk's flushes; the output tells whether it is on.
// (b) The resend of unsent SKZ rows stored for two servers (stored in one transaction
//     beforehand): rows read, encoded and queued per second, median of rounds.
//
//   build/bench/queue_database [ROWS_PER_ROUND [ROUNDS [RESEND_ROWS]]]

#include <stdlib.h>

#include <QByteArray>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/packed_record.h"
#include "figure.h"
#include "tarnwick/controller/agent_log.h"
#include "tarnwick/records/reason.h"
#include "tarnwick/records/skz_station_record.h"
#include "tarnwick/store/queue_connection.h"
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

void Check(bool ok, const QSqlDatabase& db, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + db.lastError().text().toStdString());
}

// The SKZ insert exactly as the queue database words it, with the values it binds.
void RunInsert(QSqlDatabase& db, const std::string& org, int32_t unique_id,
               const StationInfoBytes& block, const std::string& address, int32_t tip) {
  StationInfoBytes copy = block;
  const StationInfoBlock view(copy);
  QSqlQuery query(db);
  // The driver ties a prepared statement to the transaction it was prepared in, so the
  // statement is prepared again for each row, as the queue database does.
  if (!query.prepare(QString::fromLatin1(tarnwick::kSkzStatements.insert))) {
    throw std::runtime_error("prepare: " + query.lastError().text().toStdString());
  }
  query.bindValue(":ORG", tarnwick::ToQString(org));
  query.bindValue(":SKZID", view.station().station_id());
  query.bindValue(":UNIQUEID", unique_id);
  query.bindValue(":NAME", tarnwick::ToQString(view.station().name()));
  query.bindValue(":DATAVERSION", 2);
  query.bindValue(":DATA", QByteArray(reinterpret_cast<const char*>(copy.data()),
                                      static_cast<qsizetype>(copy.size())));
  query.bindValue(":DT", QDateTime::currentDateTime());
  query.bindValue(":REASON", view.header().reason());
  query.bindValue(":SENDED", 0);
  query.bindValue(":IP", tarnwick::ToQString(address));
  query.bindValue(":TIP", tip);
  if (!query.exec()) throw std::runtime_error("insert: " + query.lastError().text().toStdString());
}

bool ForcedWrites(QSqlDatabase& db) {
  Check(db.transaction(), db, "transaction");
  QSqlQuery query(db);
  Check(query.exec("SELECT MON$FORCED_WRITES FROM MON$DATABASE") && query.next(), db,
        "MON$DATABASE");
  const bool on = query.value(0).toInt() == 1;
  query.finish();
  Check(db.commit(), db, "commit");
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

  const QString bare_name = QStringLiteral("bench-bare");
  QSqlDatabase bare = tarnwick::OpenQueueConnection(
      bare_name, tarnwick::QueueDatabaseName(settings.path), settings);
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
      Check(bare.transaction(), bare, "transaction");
      RunInsert(bare, kInsertAgent, next_bare_row++, block, kServer1, 2);
      Check(bare.commit(), bare, "commit");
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
      "      ratio:              %9.2f  (median of the rounds' ratios; goal at least 0.8)\n",
      Median(ratios));
  bench::Figure("queue insert (InsertSkz)", bench::Text("%.1f rows/s", Median(dm_rates)),
                bench::Text("%.1f rows/s (bare INSERT)", Median(bare_rates)), Median(ratios),
                "ratio at least 0.8", Median(ratios) >= 0.8);

  // (b) The resend of unsent rows of another agent, half for each server.
  auto start = Clock::now();
  Check(bare.transaction(), bare, "transaction");
  for (int i = 0; i < resend_rows; ++i) {
    RunInsert(bare, kResendAgent, i + 1, Station(100'000 + i / 2), i % 2 == 0 ? kServer1 : kServer2,
              2);
  }
  Check(bare.commit(), bare, "commit");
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

  bare.close();
  bare = QSqlDatabase();
  QSqlDatabase::removeDatabase(bare_name);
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
