#pragma once
// What opc-sim prints about one POST body: the decoded message's kind and sizes, its name
// field, and for device reports the device identifier, UNIQUEID and device name, read at
// the offsets the agent's acknowledgement uses. Pure: no I/O.

#include <nlohmann/json.hpp>
#include <string_view>

namespace opcsim {

// The fields describing `body` ("VOSKAR=" and the tokens): kind, body_size, compressed_size,
// decoded_size, and where the kind has them name, class, device_id, uniqueid, device_name,
// reason. A body without the "VOSKAR=" field or one the codec rejects gives body_size and
// an `error` text instead. `text` is not added here.
nlohmann::ordered_json DescribeBody(std::string_view body);

}  // namespace opcsim
