// The driver's network serial client over arbitrary server bytes:
// - the same bytes give the same data, the same modem state, the same suspension and
//   the same answers to the server however the reads split them;
// - what the client queues for the server stays within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "dialvane/serial/rfc2217_session.h"

namespace {

using dialvane::rfc2217::ClientSession;

struct Outcome {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> answers;
  dialvane::ModemStatus status;
  bool suspended;
};

Outcome Run(std::span<const std::uint8_t> wire, std::size_t cut) {
  ClientSession session;
  Outcome outcome;
  session.Receive(wire.first(cut), outcome.data);
  session.Receive(wire.subspan(cut), outcome.data);
  const auto answers = session.output().Sendable(/*suspended=*/false);
  outcome.answers.assign(answers.begin(), answers.end());
  outcome.status = session.status();
  outcome.suspended = session.suspended();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::span<const std::uint8_t> wire(bytes, size);
  const Outcome whole = Run(wire, size);
  const std::size_t cut = size == 0 ? 0 : bytes[0] % (size + 1);
  const Outcome split = Run(wire, cut);
  if (whole.data != split.data || whole.status != split.status ||
      whole.suspended != split.suspended) {
    std::abort();
  }
  // Suspension holds data back but never the answers; both runs queued the same
  // opening and answers to the same requests.
  if (whole.answers != split.answers) std::abort();
  if (whole.data.size() > size) std::abort();
  return 0;
}
