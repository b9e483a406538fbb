/*
 * Simulates the monitor's receiving window. An Endpoint serves on its own thread and calls Handle
 * for each message, which either registers a name or files a data block in a per-name queue. Both
 * paths print a JSON event and notify one condition variable, on which the script's thread waits
 * through WaitRegistered and WaitBlock. All maps share mutex_, while PrintEvent serializes output
 * through its own mutex.
 */
#include "tools/monitor-sim/monitor.h"

#include <cstdio>

#include "monitorlink/frame.h"
#include "tools/monitor-sim/records.h"

namespace monitorsim {
namespace {

std::mutex print_mutex;

// A registration carries the name's characters; a name is printable ASCII. A block
// tagged 0 that does not look like a name belongs to a name numbered 0.
bool LooksLikeName(std::span<const uint8_t> data) {
  // The data must be 1 to 128 bytes, each from 0x21 to 0x7E. "SendResults" passes, while data with
  // a space, a zero byte or a byte from 0x80 up is taken as a block.
  if (data.empty() || data.size() > 128) return false;
  for (uint8_t c : data) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

void PrintEvent(const nlohmann::ordered_json& event) {
  // The replace handler turns invalid UTF-8 into replacement characters instead of throwing. The
  // text is built before the lock is taken, so only the write is serialized.
  const std::string line =
      event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::lock_guard lock(print_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// endpoint_ and server_ are declared last, so every other member exists before the server thread
// calls Handle.
Monitor::Monitor(MonitorOptions options)
    : options_(std::move(options)),
      endpoint_([this](const monitorlink::Message& m) { return Handle(m); }),
      server_([this] { endpoint_.ServeUntilStopped(); }) {}

Monitor::~Monitor() {
  endpoint_.Stop();
  server_.join();
}

std::optional<uint32_t> Monitor::Handle(const monitorlink::Message& message) {
  // Other messages are only printed and answered 0. A WM_COPYDATA tagged 0 that looks like a name
  // is a registration, and every other one is a block answered 1.
  if (message.code != monitorlink::kWmCopyData) {
    PrintEvent({{"event", "message"}, {"code", message.code}, {"wparam", message.wparam}});
    return 0u;
  }
  if (message.tag == 0 && LooksLikeName(message.data)) return Register(message);
  TakeBlock(message);
  return 1u;
}

std::optional<uint32_t> Monitor::Register(const monitorlink::Message& message) {
  const std::string name(message.data.begin(), message.data.end());
  uint32_t number;
  {
    std::lock_guard lock(mutex_);
    // A --zero name gets 0, and a name seen before keeps its number, since numbers_ outlives
    // registrations. A new name takes the next number from 0xC000, so the first two new names get
    // 0xC000 and 0xC001.
    if (options_.zero_names.count(name) != 0) {
      number = 0;
    } else if (auto known = numbers_.find(name); known != numbers_.end()) {
      number = known->second;
    } else {
      number = next_number_++;
      numbers_[name] = number;
    }
  }
  nlohmann::ordered_json event = {
      {"event", "register"}, {"name", name}, {"number", number}, {"window", message.wparam}};
  // The number is still assigned, but no registration is stored, so Find and WaitRegistered never
  // see the name.
  if (options_.silent) {
    event["answered"] = false;
    PrintEvent(event);
    return std::nullopt;
  }
  if (options_.slow.count() > 0) std::this_thread::sleep_for(options_.slow);
  {
    std::lock_guard lock(mutex_);
    // A re-registered name keeps its first place in the order, while its number and window are
    // replaced.
    if (registrations_.count(name) == 0) registration_order_.push_back(name);
    registrations_[name] = Registration{number, message.wparam};
  }
  PrintEvent(event);
  changed_.notify_all();
  return number;
}

// Called with mutex_ held. Among names with this number, one registered with window 0 wins,
// otherwise the earliest registered; the result is empty when none matches.
std::string Monitor::NameOfTag(uint32_t tag) {
  // Names the satellite only sends under come first: ExitRequest and ExitReady are
  // both received and sent by satellites under the same number.
  std::string incoming;
  for (const std::string& name : registration_order_) {
    const Registration& r = registrations_[name];
    if (r.number != tag) continue;
    if (r.window == 0) return name;
    if (incoming.empty()) incoming = name;
  }
  return incoming;
}

void Monitor::TakeBlock(const monitorlink::Message& message) {
  ReceivedBlock block;
  {
    std::lock_guard lock(mutex_);
    block.name = NameOfTag(message.tag);
  }
  block.wparam = message.wparam;
  block.data.assign(message.data.begin(), message.data.end());

  nlohmann::ordered_json event = {{"event", "block"},
                                  {"name", block.name.empty() ? nlohmann::ordered_json(nullptr)
                                                              : nlohmann::ordered_json(block.name)},
                                  {"tag", message.tag},
                                  {"wparam", message.wparam},
                                  {"size", message.data.size()}};
  nlohmann::ordered_json fields = DecodeBlock(block.name, message.data);
  if (!fields.is_null()) event["fields"] = std::move(fields);
  event["hex"] = Hex(message.data);
  PrintEvent(event);

  {
    std::lock_guard lock(mutex_);
    // A block under an unknown tag is queued under the empty name. Blocks stay queued until
    // WaitBlock takes them.
    blocks_[block.name].push_back(std::move(block));
  }
  changed_.notify_all();
}

std::optional<Registration> Monitor::Find(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = registrations_.find(name);
  if (it == registrations_.end()) return std::nullopt;
  return it->second;
}

bool Monitor::WaitRegistered(const std::string& name,
                             std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] {
    // An interrupt ends the wait, but the result is true only if the name is registered.
    // interrupted_ is never cleared, so after Interrupt every wait returns at once.
    return interrupted_ || registrations_.count(name) != 0;
  }) && registrations_.count(name) != 0;
}

std::optional<ReceivedBlock> Monitor::WaitBlock(const std::string& name,
                                                std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // operator[] creates an empty queue for a name not seen yet. The oldest block is taken, and none
  // is returned on timeout or interrupt.
  changed_.wait_until(lock, deadline, [&] { return interrupted_ || !blocks_[name].empty(); });
  auto& queue = blocks_[name];
  if (queue.empty()) return std::nullopt;
  ReceivedBlock block = std::move(queue.front());
  queue.pop_front();
  return block;
}

void Monitor::Interrupt() {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  changed_.notify_all();
}

}  // namespace monitorsim
