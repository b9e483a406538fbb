// The receiver's frame assembly over arbitrary datagrams. The input is cut into
// datagrams by its own bytes: each datagram is preceded by one length byte.
// Properties: never a crash or a read outside the input; a complete frame holds
// exactly the size its header announced; once broken or complete, it stays so.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "monitorlink/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using monitorlink::FrameAssembler;
  FrameAssembler frame;
  std::span<const uint8_t> rest(data, size);
  while (!rest.empty()) {
    const size_t length = std::min<size_t>(rest[0], rest.size() - 1);
    const auto datagram = rest.subspan(1, length);
    rest = rest.subspan(1 + length);
    const FrameAssembler::State before = frame.state();
    const FrameAssembler::State after = frame.Add(datagram);
    if (before == FrameAssembler::State::kBroken && after != FrameAssembler::State::kBroken)
      abort();
    if (before == FrameAssembler::State::kComplete && after == FrameAssembler::State::kNeedMore)
      abort();
    if (after == FrameAssembler::State::kComplete && frame.data().size() != frame.header().size)
      abort();
    if (after == FrameAssembler::State::kNeedMore && frame.data().size() >= frame.header().size &&
        frame.header().size > 0) {
      abort();
    }
  }
  return 0;
}
