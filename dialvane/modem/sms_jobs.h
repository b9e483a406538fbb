#pragma once
// The two SMS jobs. "Send to" types one text message after the modem's prompt and
// reports it to the monitor once the network accepted it. "Get messages" lists the
// SIM's unread messages under one deadline, deletes the read ones, and hands each
// message to the monitor, oldest first.

#include "dialvane/core/command_language.h"
#include "dialvane/core/job_context.h"
#include "dialvane/modem/modem_state.h"
#include "dialvane/modem/sms_listing.h"

namespace dialvane {

// Waits, within `limit_ms`, for the text prompt ("\r\n>") after the start of a message;
// false when the time is up.
bool WaitPromptToTypeSMS(JobContext& job, ModemState& modem, std::uint32_t limit_ms);
// Waits, within `limit_ms`, for the network's acceptance ("\r\n+CMGS:") after the
// Ctrl-Z; false when the time is up.
bool WaitToSendSMS(JobContext& job, ModemState& modem, std::uint32_t limit_ms);

// The job of "Send to". Failures reach only the job log; an accepted message is
// reported with SendResults.
void SendTo(JobContext& job, ModemState& modem, const SendToJob& message);

// The job of "Get messages". `table` is the process's message table, reset here.
void GetMessages(JobContext& job, ModemState& modem, MessageTable& table);

}  // namespace dialvane
