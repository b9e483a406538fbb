#pragma once
// The user name of an HTTP basic authorization header, for opc-sim's report.

#include <optional>
#include <string>
#include <string_view>

namespace opcsim {

// The user of "Basic <base64 of user:password>"; nullopt for another scheme or for
// base64 that does not decode. A decoded text without ":" is all user.
std::optional<std::string> BasicAuthUser(std::string_view authorization);

}  // namespace opcsim
