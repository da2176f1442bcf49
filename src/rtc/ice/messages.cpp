/*
 * Builds the Binding requests and responses that the agent sends, each as a header, its attributes
 * and a common ending added by finish(). A request is signed with the peer's password and a
 * response with the local one, so each side verifies with the password it already holds for that
 * direction.
 */
#include "rtc/ice/messages.hpp"

#include <array>

#include "rtc/stun/crypto.hpp"

namespace ovindra::rtc::ice {

namespace {

// Must come last and in this order: the integrity value covers the attributes before it, and the
// fingerprint covers the integrity attribute too. An attribute added afterwards would be covered
// by neither.
void finish(Bytes& message, std::string_view pwd) {
  codec::append_message_integrity(message, stun::crypto::short_term_key(pwd));
  codec::append_fingerprint(message);
}

}  // namespace

Bytes build_check(const TransactionId& id, const CheckRequest& request, std::string_view remote_pwd) {
  auto message = codec::start_message(codec::message_type(codec::method::kBinding, codec::MessageClass::Request), id);
  codec::append_string_attribute(message, codec::attr::kUsername, request.username);
  codec::append_u32_attribute(message, codec::attr::kPriority, request.priority);
  std::array<std::uint8_t, 8> tie_breaker{};
  // Network byte order: i = 0 shifts by 56 and stores the top byte, i = 7 shifts by 0.
  for (int i = 0; i < 8; ++i) tie_breaker[i] = static_cast<std::uint8_t>(request.tie_breaker >> (56 - 8 * i));
  codec::append_attribute(message, codec::attr::kIceControlling, tie_breaker);
  if (request.use_candidate) codec::append_attribute(message, codec::attr::kUseCandidate, {});
  finish(message, remote_pwd);
  return message;
}

Bytes build_success(const TransactionId& id, const SocketAddress& mapped, std::string_view local_pwd) {
  auto message =
      codec::start_message(codec::message_type(codec::method::kBinding, codec::MessageClass::SuccessResponse), id);
  codec::append_xor_address(message, codec::attr::kXorMappedAddress, mapped);
  finish(message, local_pwd);
  return message;
}

Bytes build_error(const TransactionId& id, int code, std::string_view reason, std::string_view local_pwd) {
  auto message =
      codec::start_message(codec::message_type(codec::method::kBinding, codec::MessageClass::ErrorResponse), id);
  // The code is split into hundreds and remainder after two zero bytes: 487 becomes 0, 0, 4, 87.
  Bytes value{0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)};
  value.insert(value.end(), reason.begin(), reason.end());
  codec::append_attribute(message, codec::attr::kErrorCode, value);
  finish(message, local_pwd);
  return message;
}

}  // namespace ovindra::rtc::ice
