#include "tarnwick/controller/headless_view.h"

#include "common/cp1251.h"

namespace tarnwick {

void HeadlessView::Note(const std::string& what) {
  if (!echo_) return;
  std::printf("(%s)\n", what.c_str());
  std::fflush(stdout);
}

void HeadlessView::Clear() {
  lines_ = 0;
  Note("log cleared");
}

void HeadlessView::AppendLine(const std::string& text) {
  ++lines_;
  if (!echo_) return;
  std::printf("%s\n", common::Cp1251ToUtf8(text).c_str());
  std::fflush(stdout);
}

void HeadlessView::SetCaption(const std::string& caption) {
  Note("window: " + caption);
}

void HeadlessView::SetStartButton(bool down, ToolImage, const std::string& hint) {
  if (down == start_down_) return;
  start_down_ = down;
  Note(std::string(down ? "sending started" : "sending stopped") + ", button hint " + hint);
}

void HeadlessView::HideWindow() {
  if (visible_) Note("window hidden");
  visible_ = false;
}

void HeadlessView::ShowWindow() {
  if (!visible_) Note("window shown");
  visible_ = true;
}

}  // namespace tarnwick
