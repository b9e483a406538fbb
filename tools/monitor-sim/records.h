#pragma once
// Decoding of the records satellites send to the monitor, for monitor-sim's JSON lines.

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace monitorsim {

// The fields of a block sent under `name`, or null for names whose records are not
// known here. A block too short for its record gives {"error": "..."}.
nlohmann::ordered_json DecodeBlock(std::string_view name, std::span<const uint8_t> data);

// Windows-1251 bytes as UTF-8 text for JSON.
std::string TextOf(std::string_view cp1251);

std::string Hex(std::span<const uint8_t> data);

}  // namespace monitorsim
