#include "dialvane/driver/message_box.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "common/cp1251.h"
#include "dialvane/driver/product.h"

namespace dialvane {
namespace {

std::atomic<MessageBoxScreen> installed_screen{nullptr};

}  // namespace

void InstallMessageBoxScreen(MessageBoxScreen screen) {
  installed_screen.store(screen);
}

void ShowMessageBox(const char* text) {
  const MessageBoxScreen screen = installed_screen.load();
  (screen != nullptr ? screen : WriteBoxToStandardError)(text);
}

void WriteBoxToStandardError(const char* text) {
  std::string line = std::string(kProductName) + ": " + common::Cp1251ToUtf8(text);
  // A box may span lines; the journal keeps one entry per line, so the lines stay together
  // under one prefix.
  for (std::size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 2))
    line.replace(at, 1, "\n  ");
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace dialvane
