#pragma once
// The command window: where the monitor's command texts arrive. It takes data blocks
// only, checks that each is one zero-terminated line of text, and hands it to the port
// thread through the mailbox, answering the command's result once its job has run.

#include <cstdint>
#include <span>

#include "dialvane/core/command_mailbox.h"
#include "monitorlink/transport.h"

namespace dialvane {

// True for a block that is a command text: not empty, no byte below 0x20 before the
// last one (bytes 0x80 to 0xFF are text), and a last byte of 0.
bool IsCommandBlock(std::span<const std::uint8_t> block);

// The window procedure: 0 for anything that is not a command block; otherwise the
// 16-bit result of the command, whatever the block's tag.
std::uint32_t CommandWindowProcedure(const monitorlink::Message& message, CommandMailbox& mailbox);

}  // namespace dialvane
