#pragma once
// The HTTP result code by which a server of this system accepts a message. It lies
// outside the standard range of status codes on purpose: any other code, 200 included,
// tells the agent it reached a foreign server. The agent and opc-sim share this value.

namespace tarnwick {

inline constexpr int kAcceptanceCode = 777;

}  // namespace tarnwick
