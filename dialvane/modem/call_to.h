#pragma once
// The data call: dial a station, send it the command's data once the call stands,
// collect what it sends back until it hangs up, and report the outcome to the
// monitor. The station answers a request and then releases the call itself, so a
// normal exchange ends with the remote hang-up; the only other ends of the receive
// phase are its time limit and a full buffer.

#include <cstddef>
#include <cstdint>

#include "dialvane/core/command_language.h"
#include "dialvane/core/job_context.h"
#include "dialvane/modem/modem_state.h"

namespace dialvane {

// The most a station's answer may hold; the byte after it is an overflow.
inline constexpr std::size_t kReceiveCapacity = 8191;

struct ReceivedData {
  std::size_t size;     // bytes stored in the buffer
  CallResultCode code;  // kCodeRemoteHangUp, kCodeTimeOut or kCodeOverflow
};

// The receive phase of a standing call. One deadline of `limit_ms` bounds the whole
// phase, not the gaps between characters. Stores what arrives into `buffer`, at most
// `capacity` bytes, and echoes it to the job log; the end goes to the job log too.
// When the line drops, the bytes the port still held at the last read are taken as
// well.
ReceivedData WaitData(JobContext& job, std::uint32_t limit_ms, std::uint8_t* buffer,
                      std::size_t capacity);

// The job of "Call to". Every outcome is written to the job log and reported to the
// monitor: CallResults always, with the received data once a call stood; Connection
// and Exchange as the call goes on, when the command's request number is not 0.
// Whenever the modem was ready, the call is hung up at the end. Answers true: a
// malformed data text is refused by the command language and never reaches here.
bool CallTo(JobContext& job, ModemState& modem, const CallToJob& call);

}  // namespace dialvane
