#pragma once
// How opc-sim answers the next POST: the result code, how long to wait first, and the
// bodies queued for the next answers (an announcement, a request). Options set it at
// start and control commands change it while the server runs, so it is shared between
// threads under its own lock.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

namespace opcsim {

struct Answer {
  int code = 0;
  std::chrono::milliseconds delay{0};
  std::string body;  // empty, or "VOSKAR=" and an encoded message
};

class AnswerPlan {
 public:
  explicit AnswerPlan(int code) : code_(code) {}

  void SetCode(int code);
  void SetDelay(std::chrono::milliseconds delay);
  // Queues `body` for one answer; queued bodies go out one per answer, in order.
  void QueueBody(std::string body);

  // The answer to give now; takes the first queued body, if any.
  Answer Next();

 private:
  std::mutex mutex_;
  int code_;
  std::chrono::milliseconds delay_{0};
  std::deque<std::string> bodies_;
};

// "VOSKAR=" and a kind-100 message whose name field is `address` (UTF-8, sent as
// Windows-1251, cut to the field's 32 characters): the server announcing itself.
std::string AnnouncementBody(std::string_view address);

// Throws std::invalid_argument unless `code` is a three-digit HTTP result code.
int CheckResultCode(long code);

}  // namespace opcsim
