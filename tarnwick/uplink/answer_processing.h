#pragma once
// What the sender does with an answer carrying the acceptance code: it looks at the
// answer's first line (a server announcing itself, or a request for the monitor), then
// acknowledges the message that was sent by asking the main window to mark the row the
// message carries.
// Both run on the sender thread and reach the window only through posted messages.

#include <string_view>

#include "tarnwick/uplink/row_mark.h"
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

// The mark an accepted message carried: a history row is posted as it is, a device row
// is posted after a report of a row number outside the range above, and NoRowMark
// posts nothing. Messages without a device row post class 4 and UNIQUEID -1.
void MarkAsSent(const RowMark& mark, SenderWindow& window);

}  // namespace tarnwick
