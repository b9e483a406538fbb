// A log memo that keeps its lines, so that a test can read what the agent showed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tarnwick/controller/agent_log.h"

namespace tarnwick::testing_support {

class RecordingMemo : public LogMemo {
 public:
  int LineCount() const override { return static_cast<int>(lines.size()); }
  void Clear() override {
    lines.clear();
    ++clears;
  }
  void AppendLine(const std::string& text) override {
    if (before_append) before_append();
    lines.push_back(text);
  }

  std::vector<std::string> lines;
  int clears = 0;
  // Runs before each line is kept: what else has happened by the time a line shows.
  std::function<void()> before_append;
};

}  // namespace tarnwick::testing_support
