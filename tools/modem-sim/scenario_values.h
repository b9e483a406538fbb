#pragma once
// Reading typed values out of the scenario's JSON with errors that name the key.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace modemsim {

std::string StringValue(const nlohmann::json& object, const char* key);
bool BoolValue(const nlohmann::json& object, const char* key, bool fallback);
int64_t IntValue(const nlohmann::json& object, const char* key, int64_t min, int64_t max);
std::chrono::milliseconds MillisecondsValue(const nlohmann::json& object, const char* key,
                                            std::chrono::milliseconds fallback);
// A hex string ("41 42 0d0a": spaces allowed between bytes) as bytes.
std::string HexValue(const nlohmann::json& object, const char* key);
// Bytes as lower-case hex, two digits each, no separators.
std::string HexText(std::string_view bytes);

}  // namespace modemsim
