#include "monitorlink/link.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "monitorlink/frame.h"

namespace monitorlink {
namespace {

std::optional<WindowHandle> AsHandle(long long value) {
  if (value < INT32_MIN || value > static_cast<long long>(UINT32_MAX)) return std::nullopt;
  return static_cast<WindowHandle>(static_cast<uint32_t>(value));
}

}  // namespace

std::optional<WindowHandle> ParseDriverCommandLine(std::string_view command_line) {
  // sscanf with the monitor's own format gives exactly its acceptance rules; the text
  // is copied because sscanf needs a terminated string.
  const std::string text(command_line);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  long long handle = 0;
  char trailing = 0;
  errno = 0;
  const int converted = std::sscanf(text.c_str(), " VelmoraMonitor %lld %c", &handle, &trailing);
  if (converted != 1 || errno == ERANGE) return std::nullopt;
  return AsHandle(handle);
}

std::string DriverCommandLine(WindowHandle monitor) {
  return "VelmoraMonitor " + std::to_string(monitor);
}

std::optional<WindowHandle> ParseAgentParameter(std::string_view parameter) {
  size_t i = 0;
  bool negative = false;
  if (i < parameter.size() && (parameter[i] == '+' || parameter[i] == '-')) {
    negative = parameter[i] == '-';
    ++i;
  }
  if (i == parameter.size()) return std::nullopt;
  long long value = 0;
  for (; i < parameter.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(parameter[i]);
    if (!std::isdigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > static_cast<long long>(UINT32_MAX) + 1) return std::nullopt;
  }
  return AsHandle(negative ? -value : value);
}

MonitorLink::MonitorLink(WindowHandle monitor, std::chrono::nanoseconds register_timeout,
                         std::chrono::nanoseconds send_timeout)
    : monitor_(monitor), register_timeout_(register_timeout), send_timeout_(send_timeout) {}

std::optional<uint32_t> MonitorLink::RegisterName(std::string_view name,
                                                  WindowHandle receiving) const {
  if (monitor_ == 0) return std::nullopt;
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  const SendResult result =
      SendToWindow(monitor_, kWmCopyData, receiving, 0, bytes, register_timeout_);
  if (!result.answered()) return std::nullopt;
  return result.value;
}

std::optional<uint32_t> MonitorLink::SendToMonitor(uint32_t number, std::span<const uint8_t> data,
                                                   uint32_t wparam) const {
  if (monitor_ == 0) return 0;
  const SendResult result =
      SendToWindow(monitor_, kWmCopyData, wparam, number, data, send_timeout_);
  if (!result.answered()) return std::nullopt;
  return result.value;
}

}  // namespace monitorlink
