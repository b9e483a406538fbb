#pragma once
// Reading the nested objects of a station entry with errors that name the key by its
// path from the entry: "history.faults[1].fault: expected ...".

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace modemsim {

// Throws std::runtime_error "`key`: `problem`".
[[noreturn]] void FailAt(const std::string& key, const std::string& problem);

// `object` must be an object whose keys are all among `known`.
void RejectUnknownKeys(const nlohmann::json& object, const std::string& path,
                       std::initializer_list<std::string_view> known);

// A whole number from `least` to `most`.
int64_t IntegerAt(const nlohmann::json& value, const std::string& key, int64_t least, int64_t most);

std::string StringAt(const nlohmann::json& value, const std::string& key);

// `object[key]`, which must be there.
const nlohmann::json& RequiredAt(const nlohmann::json& object, const std::string& path,
                                 const char* key);

}  // namespace modemsim
