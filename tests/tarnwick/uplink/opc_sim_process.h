// opc-sim as a child process of a test: started with the test's options, its port read
// from its first line, and every message it received read back as a JSON object.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tarnwick::testing_support {

class OpcSim {
 public:
  explicit OpcSim(std::vector<std::string> args) {
    using namespace std::chrono_literals;
    args.insert(args.begin(), std::string(DV_BIN_DIR) + "/opc-sim");
    process_ = std::make_unique<::testing_support::ChildProcess>(args);
    // "listening on ADDRESS:PORT"
    const std::optional<std::string> first = process_->ReadLine(10s);
    const std::string prefix = "listening on ";
    if (first && first->starts_with(prefix) && first->rfind(':') != std::string::npos) {
      port_ = std::stoi(first->substr(first->rfind(':') + 1));
    }
  }
  ~OpcSim() {
    using namespace std::chrono_literals;
    process_->Signal(SIGTERM);
    EXPECT_EQ(process_->Finish(20s), 0) << process_->error_output();
  }
  OpcSim(const OpcSim&) = delete;
  OpcSim& operator=(const OpcSim&) = delete;

  bool started() const { return port_ != 0; }
  std::string error_output() const { return process_->error_output(); }
  int port() const { return port_; }

  // The next JSON line: the message opc-sim received.
  nlohmann::json NextEvent() {
    using namespace std::chrono_literals;
    const std::optional<std::string> line = process_->ReadLine(10s);
    EXPECT_TRUE(line.has_value()) << "opc-sim printed nothing";
    if (!line) return nlohmann::json::object();
    nlohmann::json event = nlohmann::json::parse(*line, nullptr, false);
    EXPECT_FALSE(event.is_discarded()) << *line;
    return event;
  }

 private:
  std::unique_ptr<::testing_support::ChildProcess> process_;
  int port_ = 0;
};

}  // namespace tarnwick::testing_support
