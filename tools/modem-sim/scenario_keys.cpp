#include "tools/modem-sim/scenario_keys.h"

#include <stdexcept>

namespace modemsim {

void FailAt(const std::string& key, const std::string& problem) {
  throw std::runtime_error(key + ": " + problem);
}

void RejectUnknownKeys(const nlohmann::json& object, const std::string& path,
                       std::initializer_list<std::string_view> known) {
  if (!object.is_object()) FailAt(path, "expected an object, got " + object.dump());
  for (const auto& [key, value] : object.items()) {
    bool is_known = false;
    for (std::string_view name : known)
      is_known = is_known || key == name;
    if (!is_known) FailAt(path + "." + key, "unknown key");
  }
}

int64_t IntegerAt(const nlohmann::json& value, const std::string& key, int64_t least,
                  int64_t most) {
  if (!value.is_number_integer()) FailAt(key, "expected an integer, got " + value.dump());
  const int64_t number =
      value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX ? -1 : value.get<int64_t>();
  if (number < least || number > most) {
    FailAt(key, "expected " + std::to_string(least) + " to " + std::to_string(most) + ", got " +
                    value.dump());
  }
  return number;
}

std::string StringAt(const nlohmann::json& value, const std::string& key) {
  if (!value.is_string()) FailAt(key, "expected a string, got " + value.dump());
  return value.get<std::string>();
}

const nlohmann::json& RequiredAt(const nlohmann::json& object, const std::string& path,
                                 const char* key) {
  if (!object.contains(key)) FailAt(path + "." + key, "required");
  return object[key];
}

}  // namespace modemsim
