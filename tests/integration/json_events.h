#pragma once
// The JSON lines a simulator prints (monitor-sim, modem-sim), taken apart for tests.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testing_support {

// Every line as a JSON object; a line that is not one fails the test.
inline std::vector<nlohmann::json> ParseEvents(const std::vector<std::string>& lines) {
  std::vector<nlohmann::json> events;
  for (const std::string& line : lines) {
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(event.is_discarded()) << "not a JSON line: " << line;
    events.push_back(std::move(event));
  }
  return events;
}

// The events whose "event" is `kind`, in order.
inline std::vector<nlohmann::json> EventsOfKind(const std::vector<nlohmann::json>& events,
                                                const std::string& kind) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& e : events) {
    if (e["event"] == kind) found.push_back(e);
  }
  return found;
}

}  // namespace testing_support
