#include "dialvane/modem/sms_jobs.h"

#include <optional>
#include <string>
#include <string_view>

#include "common/fatal.h"
#include "dialvane/modem/local_file_time.h"
#include "dialvane/modem/prepare_modem.h"
#include "dialvane/modem/sms_commands.h"
#include "dialvane/modem/sms_report.h"

namespace dialvane {
namespace {

// Pushes what arrives into the reply register until it ends with `reply`; false when
// the port timer, armed for `limit_ms`, fires first.
bool WaitReply(JobContext& job, ModemState& modem, std::uint32_t limit_ms, std::string_view reply,
               const char* failure) {
  ModemPort& port = job.port();
  port.port_timer.Start(limit_ms);
  modem.reply.Clear();
  for (;;) {
    const WaitHandle ready = port.WaitFor(port.CharacterReady(), port.port_timer.Handle());
    port.last_wait_result = ready;
    if (ready == port.port_timer.Handle()) return false;
    if (ready != port.CharacterReady()) common::Fatal(failure);
    port.ReadPort();
    modem.reply.Push(port.new_character.current);
    if (modem.reply.EndsWith(reply)) return true;
  }
}

// The listing's characters as they arrive, until the port timer armed for the whole
// listing fires.
class PortListingSource : public ListingSource {
 public:
  explicit PortListingSource(ModemPort& port) : port_(port) {}

  std::optional<std::uint8_t> Next() override {
    const WaitHandle ready = port_.WaitFor(port_.CharacterReady(), port_.port_timer.Handle());
    port_.last_wait_result = ready;
    if (ready == port_.port_timer.Handle()) return std::nullopt;
    if (ready != port_.CharacterReady()) common::Fatal("\"WaitNewCharacter() failure.\"");
    port_.ReadPort();
    return port_.new_character.current;
  }

 private:
  ModemPort& port_;
};

void PrintMessageList(JobContext& job, const MessageTable& table) {
  const MessageOrder order = OldestFirst(table);
  for (std::size_t i = 0; i < order.count; ++i) {
    const SmsMessage& message = table.entries[order.index[i]];
    job.Log(MessageLogLine(message));
    job.reports().SmsData(message.sender, SendTimeCount(message), message.Text());
  }
  job.Log(TotalLine(table.good));
}

}  // namespace

bool WaitPromptToTypeSMS(JobContext& job, ModemState& modem, std::uint32_t limit_ms) {
  return WaitReply(job, modem, limit_ms, kSmsPrompt, "WaitPromptToTypeSMS() failure");
}

bool WaitToSendSMS(JobContext& job, ModemState& modem, std::uint32_t limit_ms) {
  return WaitReply(job, modem, limit_ms, kSmsAccepted, "WaitToSendSMS() failure");
}

void SendTo(JobContext& job, ModemState& modem, const SendToJob& message) {
  ModemPort& port = job.port();
  job.Log(SendToHeading(message));
  if (!PrepareModem(job, modem, true)) return;
  // Both texts stay here until their writes have been ended below.
  const std::string command = SendToCommand(message.service_centre, message.destination);
  port.WritePort(command.data(), static_cast<std::uint32_t>(command.size()));
  if (!WaitPromptToTypeSMS(job, modem, kSmsPromptLimitMs)) {
    port.AbortWriting();
    job.Log("< modem error #4 >");
    return;
  }
  port.AbortWriting();
  const std::string typed = SmsTextToType(message.text);
  port.WritePort(typed.data(), static_cast<std::uint32_t>(typed.size()));
  if (!WaitToSendSMS(job, modem, kSmsAcceptLimitMs)) {
    port.AbortWriting();
    job.Log("< modem error #5 >");
    return;
  }
  port.AbortWriting();
  job.reports().SendResults(message.destination, message.text);
  job.Log("OK");
}

void GetMessages(JobContext& job, ModemState& modem, MessageTable& table) {
  ModemPort& port = job.port();
  job.Log(kGetMessagesHeading);
  if (!PrepareModem(job, modem, true)) {
    job.reports().SmsGettingError();
    return;
  }
  port.WritePort(kListMessagesCommand.data(),
                 static_cast<std::uint32_t>(kListMessagesCommand.size()));
  table.Reset();
  port.port_timer.Start(kListingLimitMs);
  PortListingSource source(port);
  const ListingEnd end = ReadMessageList(source, UtcToMachineLocal, table);
  const ListingReport report = ReportOfListing(end, table.good);
  job.Log(report.log);
  if (report.print) PrintMessageList(job, table);
  if (report.warn) job.reports().SmsGettingWarning();
  job.AbortUnfinishedWrite("  //  Modem had not listen to the end.");
}

}  // namespace dialvane
