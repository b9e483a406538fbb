/*
 * Test doubles for the agent's fuzz targets. RecordingStore and RecordingHistoryStore implement
 * the queue and history stores: each insert checks the server and numbers the row with a running
 * counter. Each also writes the organisation, id and other fields into the record. RecordingSender
 * checks each queued message: its server must be configured, and it must carry the agent prefix
 * and decode to the kind it was queued with. Its kind, and optionally its payload, is kept for the
 * target to inspect. A broken rule calls Fail, which aborts.
 */
#pragma once
// What the agent's fuzz targets put in place of the queue database and the sender: a
// store that numbers its rows and writes the fields the database writes into the
// records, and a sender that takes every message only if it is whole (it decodes, to
// the kind it was queued as, for a server of the list).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/grp_history_file.h"
#include "tarnwick/records/grp_history_record.h"
#include "tarnwick/records/skz_station_record.h"
#include "tarnwick/store/history_store.h"
#include "tarnwick/store/log_sink.h"
#include "tarnwick/store/store_interface.h"
#include "tarnwick/uplink/message_codec.h"
#include "tarnwick/uplink/message_sender.h"

namespace fuzzing {

// It aborts instead of throwing, so no try block in the code under test can swallow the failure.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "agent: %s\n", what.c_str());
  std::abort();
}

inline constexpr std::string_view kAgentName = "agent-7";

// This is a linear search; an address missing from the configured list is a failure.
inline void CheckServer(const std::vector<std::string>& servers, const std::string& address) {
  if (std::find(servers.begin(), servers.end(), address) == servers.end())
    Fail("a row or a message for a server that is not configured");
}

class NullLog : public tarnwick::LogSink {
 public:
  void Log(std::string_view) override {}
  void LogError(std::string_view) override {}
};

class RecordingStore : public tarnwick::QueueStore {
 public:
  // servers_ is a reference, so the vector passed in must outlive the store.
  explicit RecordingStore(const std::vector<std::string>& servers) : servers_(servers) {}

  bool InsertSkz(tarnwick::StationInfoBlock block, const std::string& address, tarnwick::RowTip,
                 bool) override {
    CheckServer(servers_, address);
    tarnwick::SkzStationRecord station = block.station();
    station.set_org(kAgentName);
    // Pre-increment numbers rows from 1, and one counter is shared by all four insert kinds.
    station.set_unique_id(++rows);
    // Each insert returns true once its checks pass.
    return true;
  }
  bool InsertBip(tarnwick::BipControllerRecord record, const std::string& address, tarnwick::RowTip,
                 int32_t, bool) override {
    return Controller(record, address);
  }
  bool InsertGrp(tarnwick::GrpControllerRecord record, const std::string& address, tarnwick::RowTip,
                 int32_t, bool) override {
    return Controller(record, address);
  }
  bool InsertTiz(tarnwick::TizControllerRecord record, const std::string& address, tarnwick::RowTip,
                 int32_t, bool) override {
    return Controller(record, address);
  }
  void ResendSkz() override { ++resends; }
  void ResendBip() override { ++resends; }
  void ResendGrp() override { ++resends; }
  void ResendTiz() override { ++resends; }

  int32_t rows = 0;
  int resends = 0;

 private:
  // The three controller kinds share this through their common ControllerRecord base.
  bool Controller(tarnwick::ControllerRecord& record, const std::string& address) {
    CheckServer(servers_, address);
    record.set_org(kAgentName);
    record.set_unique_id(++rows);
    // The storing time is a fixed constant, the same for every row.
    record.set_storing_time(45123.5);
    return true;
  }

  const std::vector<std::string>& servers_;
};

class RecordingHistoryStore : public tarnwick::HistoryStore {
 public:
  // Ids start at 1 and ignore the argument.
  int32_t NextHistId(int32_t) override { return ++rows; }
  void StoreHist(std::span<uint8_t> record, int32_t unique_id, int32_t part, int32_t controller_id,
                 tarnwick::DateTime day_time) override {
    tarnwick::GrpHistoryRecord history(record);  // throws for another size, as the database
    // part must lie in 1..kChannels, the history file's channel count.
    if (part < 1 || part > tarnwick::GrpHistoryFile::kChannels)
      Fail("a history channel out of range");
    history.set_org(kAgentName);
    history.set_controller_id(controller_id);
    history.set_part(part);
    history.set_unique_id(unique_id);
    history.set_day_time(day_time);
    ++stored;
  }
  // No unsent history is ever reported.
  std::vector<std::vector<uint8_t>> UnsentHistory() override { return {}; }

  int32_t rows = 0;
  int stored = 0;
};

class RecordingSender : public tarnwick::MessageSender {
 public:
  // servers_ is a reference, so the vector passed in must outlive the sender.
  explicit RecordingSender(const std::vector<std::string>& servers) : servers_(servers) {}

  void Enqueue(tarnwick::OutgoingMessage message) override {
    CheckServer(servers_, message.server);
    // The prefix is checked before StripAgentPrefix, so a message without it fails with its own
    // report.
    if (!message.text.starts_with("VOSKAR=")) Fail("a message without the agent's prefix");
    tarnwick::DecodedMessage decoded;
    try {
      decoded = tarnwick::DecodeMessage(tarnwick::StripAgentPrefix(message.text));
    } catch (const tarnwick::MessageCodecError& e) {
      // Fail does not return, so decoded is not used after decoding threw.
      Fail(std::string("a queued message does not decode: ") + e.what());
    }
    // A decoded kind that differs from the queued kind is a failure.
    if (decoded.kind() != message.kind) Fail("a message decodes to another kind");
    kinds.push_back(message.kind);
    // Payloads are kept only when keep_payloads is set, each copied up to payload_size and not the
    // full buffer.
    if (keep_payloads)
      payloads.emplace_back(decoded.payload().first(decoded.payload_size()).begin(),
                            decoded.payload().first(decoded.payload_size()).end());
  }
  // Sending a message past staging is a failure.
  void EnqueueDirect(tarnwick::OutgoingMessage) override { Fail("a message sent past staging"); }
  // The remaining sender calls do nothing and report an empty queue and no servers that fail to
  // answer.
  void StartSending() override {}
  void StopSending() override {}
  size_t QueueLength() const override { return 0; }
  size_t NotAnsweringCount() const override { return 0; }
  std::vector<std::string> NotAnsweringServers() const override { return {}; }
  void ClearSendQueue() override {}
  void RequestClearSendQueue() override {}
  void RequestForget() override {}
  void RequestPurge() override {}
  void StopStaging() override {}
  void ClearStaging() override {}
  void Terminate(std::function<void()>) override {}

  std::vector<int> kinds;
  bool keep_payloads = false;
  std::vector<std::vector<uint8_t>> payloads;

 private:
  const std::vector<std::string>& servers_;
};

}  // namespace fuzzing
