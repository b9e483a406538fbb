// Reads command lines (UTF-8, one per line) and prints how the driver recognises each:
// as a line from the monitor and, where that differs, as a line typed by the operator.
//   recognise-commands < lines.txt
#include <iostream>
#include <string>

#include "common/cp1251.h"
#include "dialvane/core/command_language.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string text = common::Utf8ToCp1251(line);
    const std::string monitor = dialvane::DescribeRecognition(
        dialvane::RecogniseCommand(text, dialvane::CommandSource::kMonitor));
    const std::string op = dialvane::DescribeRecognition(
        dialvane::RecogniseCommand(text, dialvane::CommandSource::kOperator));
    std::cout << "  \"" << line << "\"\n      " << common::Cp1251ToUtf8(monitor) << "\n";
    if (op != monitor) std::cout << "      from the operator: " << common::Cp1251ToUtf8(op) << "\n";
  }
  return 0;
}
