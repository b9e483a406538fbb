/*
 * Builds CEvent on the shared ManualResetEvent with fatal texts naming CEvent, so its failures are
 * told apart from COverlapped's.
 */
#include "dialvane/sync/event.h"

namespace dialvane {
namespace {

constexpr EventFailureTexts kEventTexts{
    .create = "CreateEvent() in <CEvent> failure",
    .close = "CloseEvent() in <CEvent> failure",
    .set = "SetEvent() in <CEvent> failure",
    .reset = "ResetEvent() in <CEvent> failure",
    .wait = "WaitEvent() in <CEvent> failure",
    .test = "TestEvent() in <CEvent> failure",
};

}  // namespace

CEvent::CEvent() : event_(kEventTexts) {}

}  // namespace dialvane
