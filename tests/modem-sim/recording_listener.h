#pragma once
// A LineListener that writes down what the line server told it, in a form tests can
// compare: "attached 1", "format 9600 8N1", "control dtr=1 rts=0 hw=0". Data bytes are
// collected apart, since how they are cut into calls depends on the reads.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/modem-sim/line.h"

namespace modemsim {

inline std::string Describe(const LineFormat& format) {
  static constexpr char kParity[] = "NOEMS";
  std::string text = "format " + std::to_string(format.baud) + " " +
                     std::to_string(format.data_bits) + kParity[static_cast<int>(format.parity)];
  switch (format.stop_bits) {
    case StopBits::kOne:
      return text + "1";
    case StopBits::kTwo:
      return text + "2";
    case StopBits::kOnePointFive:
      return text + "1.5";
  }
  return text + "?";
}

inline std::string Describe(const ComputerControl& control) {
  return std::string("control dtr=") + (control.dtr ? "1" : "0") +
         " rts=" + (control.rts ? "1" : "0") + " hw=" + (control.hardware_flow ? "1" : "0");
}

class RecordingListener : public LineListener {
 public:
  void OnComputerBytes(std::string_view bytes) override { bytes_.append(bytes); }
  void OnComputerFormat(const LineFormat& format) override { events_.push_back(Describe(format)); }
  void OnComputerControl(const ComputerControl& control) override {
    events_.push_back(Describe(control));
  }
  void OnComputerAttached(bool attached) override {
    events_.push_back(attached ? "attached 1" : "attached 0");
  }

  // What was recorded since the last call.
  std::vector<std::string> TakeEvents() { return std::exchange(events_, {}); }
  std::string TakeBytes() { return std::exchange(bytes_, {}); }
  const std::vector<std::string>& events() const { return events_; }

 private:
  std::vector<std::string> events_;
  std::string bytes_;
};

}  // namespace modemsim
