#pragma once
// The checks of a LAN caller's hello, in the order they are made.

#include <optional>

#include "device/remote_id.hpp"
#include "signaling/signal_message.hpp"

namespace ovindra::session::host {

inline constexpr std::uint32_t kLanProtocol = 1;

enum class HelloRefusal {
  incompatible,  // another protocol version
  wrong_id,      // it asks for a computer other than this one
  own_id,        // it claims this computer's own ID
};

// None when the request may go on.
std::optional<HelloRefusal> check_hello(const signaling::Hello& hello, device::RemoteId own_id);

signaling::RejectReason reject_reason(HelloRefusal refusal);

}  // namespace ovindra::session::host
