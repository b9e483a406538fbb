// What a server answers, over hostile texts: the answer processing must give a clear
// error or post what the answer carries, never crash or read past the work area. A text
// that cannot be decoded posts nothing, so the sender can keep its message queued. (The
// acknowledgement reads no text: the marks travel with the messages.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tarnwick/uplink/answer_processing.h"
#include "tarnwick/uplink/message_codec.h"

namespace {

class CountingWindow : public tarnwick::SenderWindow {
 public:
  void PostSenderLog(std::string text) override { Count(text.size()); }
  void PostServerStarted(std::string address) override {
    // The name field holds at most 32 characters.
    if (address.size() > 32) std::abort();
    Count(address.size());
  }
  void PostServerRequest(std::string text) override { Count(text.size()); }
  void PostMarkSent(tarnwick::DeviceRowMark record) override {
    if (record.class_code > 4 || record.name.size() > 80) std::abort();
    Count(record.name.size());
  }
  void PostMarkHistSent(tarnwick::HistoryRowMark record) override {
    if (record.org.size() > 80) std::abort();
    Count(record.org.size());
  }
  size_t posts = 0;

 private:
  void Count(size_t) { ++posts; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CountingWindow window;
  try {
    tarnwick::ProcessAnswer(text, window);
  } catch (const tarnwick::MessageCodecError&) {
    if (window.posts != 0) std::abort();
  }
  return 0;
}
