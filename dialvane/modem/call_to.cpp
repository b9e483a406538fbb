#include "dialvane/modem/call_to.h"

#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal.h"
#include "dialvane/modem/dial_command.h"
#include "dialvane/modem/prepare_modem.h"
#include "dialvane/modem/station_text.h"
#include "dialvane/modem/wait_connection.h"

namespace dialvane {
namespace {

std::string Heading(const CallToJob& job) {
  return "Call to " + StationNumberText(job.phone) + StationNameSuffix(job.station) + "  ...  ";
}

// Stores a character the wait has just seen; false when the buffer is full, and the
// character is then dropped.
bool TakeCharacter(JobContext& job, std::uint8_t* buffer, std::size_t capacity, std::size_t& size) {
  ModemPort& port = job.port();
  port.ReadPort();
  if (size >= capacity) return false;
  const std::uint8_t character = port.new_character.current;
  buffer[size++] = character;
  job.EchoCharacter(static_cast<char>(character));
  return true;
}

ReceivedData End(JobContext& job, std::size_t size, CallResultCode code) {
  switch (code) {
    case kCodeRemoteHangUp:
      job.Log("\n\nAborted remotely.   ");
      break;
    case kCodeTimeOut:
      job.Log("\n\nAborted by time out.");
      break;
    default:
      job.Log("\n\nAborted by overflow.");
      break;
  }
  return {size, code};
}

// The connected part of the call: data out, the station's answer in, and the record.
void Exchange(JobContext& job, const CallToJob& call) {
  ModemPort& port = job.port();
  job.Log("\n\nTransmitted: " + call.text);
  job.Log("\n\nReceived:    ");
  std::vector<std::uint8_t> received;
  try {
    received.resize(kReceiveCapacity);
  } catch (const std::bad_alloc&) {
    common::Fatal("CallTo() failure #1");
  }
  // The bytes stay in the job until the write has finished or been aborted below. A
  // length of 0 would mean "up to a zero byte" to WritePort, so nothing is written
  // for an empty text.
  if (!call.bytes.empty()) {
    port.WritePort(reinterpret_cast<const char*>(call.bytes.data()),
                   static_cast<std::uint32_t>(call.bytes.size()));
  }
  job.reports().Exchange(call.phone, job.request());
  const ReceivedData answer = WaitData(job, call.wait_ms, received.data(), kReceiveCapacity);
  job.AbortUnfinishedWrite("  //  Remote peer had not listen to the end.");
  std::vector<std::uint8_t> record;
  try {
    record = CallDataRecord(call.phone, answer.code, call.text,
                            std::span<const std::uint8_t>(received.data(), answer.size));
  } catch (const std::bad_alloc&) {
    common::Fatal("CallTo() failure #1");
  }
  job.reports().Send(monitorlink::kCallResults, record);
}

}  // namespace

ReceivedData WaitData(JobContext& job, std::uint32_t limit_ms, std::uint8_t* buffer,
                      std::size_t capacity) {
  ModemPort& port = job.port();
  port.port_timer.Start(limit_ms);
  const WaitHandle timer = port.port_timer.Handle();
  std::size_t size = 0;
  for (;;) {
    const WaitHandle ready = port.WaitFor(port.CharacterReady(), timer, port.line.any_off.Handle());
    port.last_wait_result = ready;
    if (ready == port.CharacterReady()) {
      if (!TakeCharacter(job, buffer, capacity, size)) return End(job, size, kCodeOverflow);
      continue;
    }
    if (ready == timer) return End(job, size, kCodeTimeOut);
    if (ready != port.line.any_off.Handle()) common::Fatal("WaitData() failure #1");
    break;
  }
  // The line is down. What the port had already received still belongs to the answer.
  const std::uint32_t queued = port.new_character.still_queued;
  for (std::uint32_t taken = 0; taken < queued; ++taken) {
    const WaitHandle ready = port.WaitFor(port.CharacterReady(), timer);
    port.last_wait_result = ready;
    if (ready == timer) return End(job, size, kCodeTimeOut);
    if (ready != port.CharacterReady()) common::Fatal("WaitData() failure #2");
    if (!TakeCharacter(job, buffer, capacity, size)) return End(job, size, kCodeOverflow);
  }
  return End(job, size, kCodeRemoteHangUp);
}

bool CallTo(JobContext& job, ModemState& modem, const CallToJob& call) {
  ModemPort& port = job.port();
  job.Log(Heading(call));
  if (!PrepareModem(job, modem, true)) {
    // Sent for every number, 0 as well, unlike the dial's own failures.
    job.reports().Send(monitorlink::kCallResults, CallResultRecord(call.phone, kCodeModemError));
    return true;
  }
  // Written from here, so it outlives the write until the check after the dial result.
  const std::string dial = DialCommand(call.phone);
  port.WritePort(dial.data(), static_cast<std::uint32_t>(dial.size()));
  job.reports().Connection(call.phone, job.request());
  WaitConnection(job, modem, kDialResultLimitMs, call.phone);
  job.AbortUnfinishedWrite("  //  Modem had not listen to the end.");
  if (modem.connected) Exchange(job, call);
  port.SetDsrFlowControl(false);
  port.AbortCall();
  return true;
}

}  // namespace dialvane
