#pragma once
// What the sender does with an answer carrying the acceptance code: it looks at the
// answer's first line (a server announcing itself, or a request for the monitor), then
// acknowledges the message that was sent by asking the main window to mark its row.
// Both run on the sender thread and reach the window only through posted messages.

#include <string_view>

#include "tarnwick/uplink/sender_window.h"

namespace tarnwick {

// Row numbers outside this range are reported (and still marked).
inline constexpr int32_t kLowestRowNumber = -1;
inline constexpr int32_t kHighestRowNumber = 20000000;

// The answer line: "VOSKAR=" (not checked) and an encoded message, or nothing. A kind-100
// message posts the server-started message with its name field; any other kind posts the
// text after the prefix as a request. Throws MessageCodecError when the message cannot
// be decoded; nothing is posted then.
void ProcessAnswer(std::string_view answer_line, SenderWindow& window);

// The text of the acknowledged message. Kind 33 marks nothing; kind 52 posts the history
// row it carried; every other kind posts the device row of the acknowledgement table
// (class 4, UNIQUEID -1 and no name for kinds outside it). Throws MessageCodecError when
// the message cannot be decoded; nothing is posted then.
void MarkAsSent(std::string_view message_text, SenderWindow& window);

}  // namespace tarnwick
