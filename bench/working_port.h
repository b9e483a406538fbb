#pragma once
// The driver's port layer on one address (modem-sim over RFC 2217), opened and set to
// the working configuration as a job finds it: for the benchmarks that run jobs or the
// reading path without the port thread. A port that does not open ends the benchmark.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "dialvane/driver/memory_screen.h"
#include "dialvane/serial/modem_port.h"

namespace bench {

inline std::unique_ptr<dialvane::ModemPort> OpenWorkingPort(dialvane::MemoryScreen& screen,
                                                            const std::string& address,
                                                            const char* benchmark) {
  dialvane::ModemPortServices services;
  services.screen = &screen;
  services.address_of = [address](unsigned) { return address; };
  auto port = std::make_unique<dialvane::ModemPort>(std::move(services));
  port->OpenPort(0);
  if (port->PortSelected()) port->StartWorking();
  if (!port->PortSelected()) {
    std::fprintf(stderr, "%s: %s did not open\n", benchmark, address.c_str());
    std::exit(1);
  }
  return port;
}

}  // namespace bench
