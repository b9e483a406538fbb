#pragma once
// The simulated monitor's window: it answers name registrations, takes the blocks
// satellites send, and prints one JSON line per event.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitorlink/transport.h"

namespace monitorsim {

// One JSON object per line on standard output, whole lines only.
void PrintEvent(const nlohmann::ordered_json& event);

struct MonitorOptions {
  std::set<std::string> zero_names;   // answered with the number 0
  bool silent = false;                // registrations never answered
  std::chrono::milliseconds slow{0};  // registrations answered this late
};

struct Registration {
  uint32_t number = 0;
  monitorlink::WindowHandle window = 0;  // 0 for a name the satellite only sends under
};

struct ReceivedBlock {
  std::string name;
  uint32_t wparam = 0;
  std::vector<uint8_t> data;
};

class Monitor {
 public:
  explicit Monitor(MonitorOptions options);
  ~Monitor();

  monitorlink::WindowHandle handle() const { return endpoint_.handle(); }

  // The registration of `name`, if the satellite made one.
  std::optional<Registration> Find(const std::string& name);

  // Waits until `name` has been registered.
  bool WaitRegistered(const std::string& name, std::chrono::steady_clock::time_point deadline);

  // Takes the oldest block received under `name` that no earlier wait took.
  std::optional<ReceivedBlock> WaitBlock(const std::string& name,
                                         std::chrono::steady_clock::time_point deadline);

  // Wakes waiters early (the satellite ended).
  void Interrupt();

 private:
  std::optional<uint32_t> Handle(const monitorlink::Message& message);
  std::optional<uint32_t> Register(const monitorlink::Message& message);
  void TakeBlock(const monitorlink::Message& message);
  std::string NameOfTag(uint32_t tag);

  MonitorOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool interrupted_ = false;
  std::map<std::string, Registration> registrations_;
  std::vector<std::string> registration_order_;
  std::map<std::string, uint32_t> numbers_;  // name -> number, kept across satellites
  uint32_t next_number_ = 0xC000;
  std::map<std::string, std::deque<ReceivedBlock>> blocks_;
  monitorlink::Endpoint endpoint_;
  std::thread server_;
};

}  // namespace monitorsim
