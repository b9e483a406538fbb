#pragma once
// The GRP daily history: when the monitor has fetched a controller's day of
// measurements, it writes it as a file into the agent's GRPHistory folder and says so
// ("GRPHistoryReceived"). The import splits the file into one record per enabled
// channel, stores each in GRPHIST and queues it (kind 52) to every server. Rows no
// server has acknowledged go out again after a full resend (SendHistory). Everything
// runs on the main thread.

#include <atomic>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/store/history_store.h"
#include "tarnwick/store/log_sink.h"
#include "tarnwick/uplink/message_sender.h"

namespace tarnwick {

// The folder under the agent's folder that the monitor writes history files into.
inline constexpr const char* kHistoryFolderName = "GRPHistory";

// Whether the name the monitor gave (Windows-1251) names a file directly inside the
// history folder: not empty, not "." or "..", and without a "/", a "\" or a zero byte,
// so that no name can reach a file anywhere else.
bool IsPlainFileName(std::string_view name);

class HistoryImport {
 public:
  // Everything given must outlive the import. `servers` is read at every import and
  // resend. `folder` is the history folder itself.
  HistoryImport(const std::vector<std::string>& servers, HistoryStore& store, MessageSender& sender,
                LogSink& log, std::filesystem::path folder);

  // The handler of "GRPHistoryReceived" (a 36-byte block, see GrpHistoryNotice). For
  // every server in turn, every enabled channel of the file is stored as a row (the
  // rows of one import share one number, and the later server's row replaces the
  // earlier's, as GRPHIST has no server column) and queued to that server. A refused
  // name, a file that cannot be read or is shorter than a day's history is logged, and
  // nothing is stored; only the first 69704 bytes of a longer file are read. A
  // database error ends the import where it happened and is thrown; the rows stored
  // and the messages queued before it stay.
  void Import(std::span<const uint8_t> block);

  // Queues the record of every unsent GRPHIST row to every server. A database error is
  // thrown; nothing is queued then.
  void SendHistory();

 private:
  const std::vector<std::string>& servers_;
  HistoryStore& store_;
  MessageSender& sender_;
  LogSink& log_;
  std::filesystem::path folder_;
};

// The turn of the 100 ms history timer: true when history is pending (a full resend
// has set it to 1), which is then cleared, so that SendHistory runs once per resend.
bool TakeHistoryPending(std::atomic<int>& pending);

}  // namespace tarnwick
