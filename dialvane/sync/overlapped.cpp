/*
 * Builds COverlapped on the shared ManualResetEvent with fatal texts naming COverlapped; the wait
 * text is null, as COverlapped offers no Wait.
 */
#include "dialvane/sync/overlapped.h"

namespace dialvane {
namespace {

constexpr EventFailureTexts kOverlappedTexts{
    .create = "CreateEvent() in <COverlapped> failure",
    .close = "CloseEvent() in <COverlapped> failure",
    .set = "SetEvent() in <COverlapped> failure",
    .reset = "ResetEvent() in <COverlapped> failure",
    .wait = nullptr,
    .test = "TestEvent() in <COverlapped> failure",
};

}  // namespace

COverlapped::COverlapped() : event_(kOverlappedTexts) {}

}  // namespace dialvane
