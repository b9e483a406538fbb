/*
 * Writes a timestamped text log of a modem line. Trace formats each event as one flushed line,
 * starting with the seconds since the Trace was built. TracingLine is both the Line the modem
 * talks to and the LineListener the line server calls, and it logs each call before passing it on.
 * Calls toward the computer go to the Line given to SetLine, and are only logged while none is
 * set. Calls from the computer always reach the modem listener given at construction.
 */
#include "tools/modem-sim/trace.h"

#include <stdexcept>
#include <string>

namespace modemsim {

// Mode "w" truncates an existing file. A failure throws, so a built Trace never holds a null
// file_, and the destructor and writers depend on that.
Trace::Trace(const char* path) : file_(std::fopen(path, "w")) {
  if (file_ == nullptr) throw std::runtime_error(std::string("cannot write the trace ") + path);
}

Trace::~Trace() {
  std::fclose(file_);
}

double Trace::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// Each byte becomes two hex digits and a space, so the hex column ends in a space, as in "0d
// |ATE0.|". Only 0x20 to 0x7E show as themselves, and bytes from 0x80 up fail the test whether
// char is signed or not.
void Trace::Bytes(const char* direction, std::string_view bytes) {
  std::string hex;
  std::string text;
  for (char c : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x ", static_cast<unsigned char>(c));
    hex += pair;
    text += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  std::fprintf(file_, "%.6f %s %s |%s|\n", Seconds(), direction, hex.c_str(), text.c_str());
  std::fflush(file_);
}

void Trace::Note(const char* what, const std::string& text) {
  std::fprintf(file_, "%.6f %s %s\n", Seconds(), what, text.c_str());
  std::fflush(file_);
}

// The bytes are traced before they are forwarded, so the file keeps the order of calls.
void TracingLine::SendToComputer(std::string_view bytes) {
  trace_.Bytes("modem>computer", bytes);
  if (line_ != nullptr) line_->SendToComputer(bytes);
}

void TracingLine::SetSignals(const ModemSignals& s) {
  trace_.Note("modem lines", std::string("DSR=") + (s.dsr ? "1" : "0") +
                                 " DCD=" + (s.dcd ? "1" : "0") + " CTS=" + (s.cts ? "1" : "0") +
                                 " RI=" + (s.ri ? "1" : "0"));
  if (line_ != nullptr) line_->SetSignals(s);
}

void TracingLine::Disconnect() {
  trace_.Note("computer", "disconnected by the line server");
  if (line_ != nullptr) line_->Disconnect();
}

void TracingLine::OnComputerBytes(std::string_view bytes) {
  trace_.Bytes("computer>modem", bytes);
  modem_.OnComputerBytes(bytes);
}

void TracingLine::OnComputerFormat(const LineFormat& f) {
  // Both tables are indexed by the enum's value: baud 9600, 8 data bits, parity 0 and stop bits 0
  // give "9600 8N1", with no space before the parity letter.
  static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  static const char* const kStop[] = {"1", "2", "1.5"};
  trace_.Note("computer format", std::to_string(f.baud) + " " + std::to_string(f.data_bits) +
                                     kParity[static_cast<int>(f.parity)] +
                                     kStop[static_cast<int>(f.stop_bits)]);
  modem_.OnComputerFormat(f);
}

void TracingLine::OnComputerControl(const ComputerControl& c) {
  trace_.Note("computer control", std::string("DTR=") + (c.dtr ? "1" : "0") +
                                      " RTS=" + (c.rts ? "1" : "0") +
                                      " flow=" + (c.hardware_flow ? "hardware" : "none"));
  modem_.OnComputerControl(c);
}

void TracingLine::OnComputerAttached(bool attached) {
  trace_.Note("computer", attached ? "attached" : "detached");
  modem_.OnComputerAttached(attached);
}

}  // namespace modemsim
