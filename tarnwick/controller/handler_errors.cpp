#include "tarnwick/controller/handler_errors.h"

#include <cstdio>

namespace tarnwick {
namespace {

void ToStandardError(std::string_view text) noexcept {
  std::fprintf(stderr, "tarnwick: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

}  // namespace

void ReportHandlerError(AgentLog* log, std::string_view text) noexcept {
  ToStandardError(text);
  if (log == nullptr) return;
  try {
    log->LogError(text);
  } catch (const std::exception& e) {
    // The error being reported may be the error file's own.
    if (text != e.what()) ToStandardError(e.what());
  } catch (...) {
    ToStandardError("the error could not be logged");
  }
}

}  // namespace tarnwick
