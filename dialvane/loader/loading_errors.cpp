/*
 * Maps each LoadingFailure to the text the job log shows, through a table indexed by the
 * enumerator's value.
 */
#include "dialvane/loader/loading_errors.h"

#include <array>

#include "common/fatal.h"

namespace dialvane {
namespace {

// In the order of LoadingFailure.
constexpr std::array<std::string_view, kLoadingFailureCount> kTexts = {
    "no starting reply",           "no writing completion reply",
    "no synchronization reply",    "link disconnected",
    "stable input noise detected", "no next request",
    "no prefix request",           "no frame request",
    "bad frame request",           "no suffix request",
    "bad suffix request",          "iterant frame desynchronization",
    "CRC transmission time out",   "Specified file is intended for another device",
};

}  // namespace

std::string_view LoadingFailureText(LoadingFailure failure) {
  const auto index = static_cast<std::size_t>(failure);
  // A value beyond the table's 14 entries ends the process instead of reading out of range.
  if (index >= kTexts.size()) common::Fatal("LoadingFailureText() failure #1");
  return kTexts[index];
}

}  // namespace dialvane
