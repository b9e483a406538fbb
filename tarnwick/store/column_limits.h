#pragma once
// How long the texts may be that the queue tables hold (schema.sql). The device names
// always fit: a record's name field holds at most as many characters as its column.
// The agent's name and the server addresses come from the settings and may not fit;
// a row that would carry one of them cannot be stored, so the agent says so at start.

#include <cstddef>
#include <string_view>

namespace tarnwick {

inline constexpr size_t kOrgColumnLength = 80;  // ORG: the agent's name
inline constexpr size_t kIpColumnLength = 255;  // IP: a server's address

// The characters of `text` a column must hold: Firebird drops blanks beyond a column's
// length and refuses anything else, so trailing blanks do not count.
size_t StoredLength(std::string_view text);

bool FitsColumn(std::string_view text, size_t column_length);

}  // namespace tarnwick
