#pragma once
// The STUN messages of ICE connectivity checks (RFC 8445 section 7.1 and 7.3), on the shared codec.

#include <cstdint>
#include <string>
#include <string_view>

#include "rtc/types.hpp"
#include "rtc/stun/codec.hpp"

namespace ovindra::rtc::ice {

namespace codec = stun::codec;
using codec::TransactionId;

struct CheckRequest {
  std::string username;  // "<remote ufrag>:<local ufrag>"
  std::uint32_t priority = 0;
  std::uint64_t tie_breaker = 0;
  bool use_candidate = false;
};

Bytes build_check(const TransactionId& id, const CheckRequest& request, std::string_view remote_pwd);
Bytes build_success(const TransactionId& id, const SocketAddress& mapped, std::string_view local_pwd);
Bytes build_error(const TransactionId& id, int code, std::string_view reason, std::string_view local_pwd);

}  // namespace ovindra::rtc::ice
