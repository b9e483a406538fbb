/*
 * Merges the present default ports with the config's mapped numbers into one sorted list without
 * repeats.
 */
#include "dialvane/serial/port_list.h"

#include <algorithm>

namespace dialvane {

std::vector<std::uint32_t> PortList(const PortConfig& config,
                                    const std::vector<std::uint32_t>& present_default_ports) {
  std::vector<std::uint32_t> numbers = present_default_ports;
  for (const MappedPort& mapped : config.MappedPorts())
    numbers.push_back(mapped.number);
  std::sort(numbers.begin(), numbers.end());
  // unique drops only neighbouring repeats, hence the sort first: {3,1} plus mapped 3 gives {1,3}.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

}  // namespace dialvane
