#include "dialvane/modem/call_to.h"

#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal.h"
#include "dialvane/core/monitor_reports.h"
#include "dialvane/modem/dial_command.h"
#include "dialvane/modem/prepare_modem.h"
#include "dialvane/modem/wait_connection.h"

namespace dialvane {
namespace {

std::string NumberText(std::uint64_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "+%llu", static_cast<unsigned long long>(number));
  return text;
}

// The station's name as the command gave it may end in blanks or control characters;
// they are not part of the name.
std::string_view DisplayedName(std::string_view name) {
  while (!name.empty() && static_cast<unsigned char>(name.back()) < 33)
    name.remove_suffix(1);
  return name;
}

std::string Heading(const CallToJob& job) {
  std::string heading = "Call to " + NumberText(job.phone);
  if (job.station) {
    heading += "  (  ";
    heading += DisplayedName(*job.station);
    heading += "  )";
  }
  return heading + "  ...  ";
}

// Stores a character the wait has just seen; false when the buffer is full, and the
// character is then dropped.
bool TakeCharacter(PortIo& port, std::uint8_t* buffer, std::size_t capacity, std::size_t& size) {
  port.ReadPort();
  if (size >= capacity) return false;
  const std::uint8_t character = port.new_character.current;
  buffer[size++] = character;
  port.EchoCharacter(static_cast<char>(character));
  return true;
}

ReceivedData End(PortIo& port, std::size_t size, std::uint32_t code) {
  switch (code) {
    case kCodeRemoteHangUp:
      port.Log("\n\nAborted remotely.   ");
      break;
    case kCodeTimeOut:
      port.Log("\n\nAborted by time out.");
      break;
    default:
      port.Log("\n\nAborted by overflow.");
      break;
  }
  return {size, code};
}

// The connected part of the call: data out, the station's answer in, and the record.
void Exchange(PortIo& port, const CallToJob& job, std::uint32_t request_number) {
  port.Log("\n\nTransmitted: " + job.text);
  port.Log("\n\nReceived:    ");
  std::vector<std::uint8_t> received;
  try {
    received.resize(kReceiveCapacity);
  } catch (const std::bad_alloc&) {
    common::Fatal("CallTo() failure #1");
  }
  // The bytes stay in the job until the write has finished or been aborted below. A
  // length of 0 would mean "up to a zero byte" to WritePort, so nothing is written
  // for an empty text.
  if (!job.bytes.empty()) {
    port.WritePort(reinterpret_cast<const char*>(job.bytes.data()),
                   static_cast<std::uint32_t>(job.bytes.size()));
  }
  if (request_number != 0) port.Report("Exchange", CallResultRecord(job.phone, request_number));
  const ReceivedData answer = WaitData(port, job.wait_ms, received.data(), kReceiveCapacity);
  port.AbortWriting("  //  Remote peer had not listen to the end.");
  std::vector<std::uint8_t> record;
  try {
    record = CallDataRecord(job.phone, answer.code, job.text,
                            std::span<const std::uint8_t>(received.data(), answer.size));
  } catch (const std::bad_alloc&) {
    common::Fatal("CallTo() failure #1");
  }
  port.Report("CallResults", record);
}

}  // namespace

ReceivedData WaitData(PortIo& port, std::uint32_t limit_ms, std::uint8_t* buffer,
                      std::size_t capacity) {
  port.port_timer.Start(limit_ms);
  const WaitHandle timer = port.port_timer.Handle();
  std::size_t size = 0;
  for (;;) {
    const WaitHandle ready = port.WaitFor(port.CharacterReady(), timer, port.line.any_off.Handle());
    port.last_wait_result = ready;
    if (ready == port.CharacterReady()) {
      if (!TakeCharacter(port, buffer, capacity, size)) return End(port, size, kCodeOverflow);
      continue;
    }
    if (ready == timer) return End(port, size, kCodeTimeOut);
    if (ready != port.line.any_off.Handle()) common::Fatal("WaitData() failure #1");
    break;
  }
  // The line is down. What the port had already received still belongs to the answer.
  const std::uint32_t queued = port.new_character.still_queued;
  for (std::uint32_t taken = 0; taken < queued; ++taken) {
    const WaitHandle ready = port.WaitFor(port.CharacterReady(), timer);
    port.last_wait_result = ready;
    if (ready == timer) return End(port, size, kCodeTimeOut);
    if (ready != port.CharacterReady()) common::Fatal("WaitData() failure #2");
    if (!TakeCharacter(port, buffer, capacity, size)) return End(port, size, kCodeOverflow);
  }
  return End(port, size, kCodeRemoteHangUp);
}

bool CallTo(PortIo& port, ModemState& modem, const CallToJob& job, std::uint32_t request_number) {
  port.Log(Heading(job));
  if (!PrepareModem(port, modem, true)) {
    port.Report("CallResults", CallResultRecord(job.phone, kCodeModemError));
    return true;
  }
  // Written from here, so it outlives the write until the check after the dial result.
  const std::string dial = DialCommand(job.phone);
  port.WritePort(dial.data(), static_cast<std::uint32_t>(dial.size()));
  if (request_number != 0) port.Report("Connection", CallResultRecord(job.phone, request_number));
  WaitConnection(port, modem, kDialResultLimitMs, job.phone);
  port.AbortWriting("  //  Modem had not listen to the end.");
  if (modem.connected) Exchange(port, job, request_number);
  port.SetDsrFlowControl(false);
  port.AbortCall();
  return true;
}

}  // namespace dialvane
