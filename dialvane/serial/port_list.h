#pragma once
// The ports the Port menu offers: every COM number the config file's port map names,
// and every COM number whose default device is present on this machine, each once,
// sorted by number.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "dialvane/serial/port_config.h"

namespace dialvane {

// The COM numbers of the default map (COM1 to COM96) whose device this machine has:
// a serial port the kernel found hardware for, a USB adapter or an ACM modem that is
// plugged in. `tty_classes` is where the kernel lists its terminals (/sys/class/tty).
std::vector<std::uint32_t> PresentDefaultPorts(
    const std::filesystem::path& tty_classes = "/sys/class/tty");

std::vector<std::uint32_t> PortList(const PortConfig& config,
                                    const std::vector<std::uint32_t>& present_default_ports);

}  // namespace dialvane
