/*
 * Encrypts and decrypts RTP and RTCP packets through two libsrtp sessions, one for each direction.
 * Context::create cuts the keying material into client and server parts and gives the local side's
 * to the outbound session and the peer's to the inbound one. The protect methods use the first and
 * the unprotect methods the second, each rewriting the packet in place. After a failure the packet
 * has its former size, and the error is a readable text.
 */
#include "rtc/srtp/context.hpp"

#include <srtp2/srtp.h>

#include <algorithm>

namespace ovindra::rtc::srtp {
// protect_with grows each packet by the library's trailer limit, so a caller that reserves this
// much spare capacity avoids a reallocation. The check keeps the two values equal.
static_assert(Context::kSpareCapacity == SRTP_MAX_TRAILER_LEN);

namespace {

struct SessionDeleter {
  void operator()(srtp_ctx_t_* session) const { srtp_dealloc(session); }
};
using SessionPtr = std::unique_ptr<srtp_ctx_t_, SessionDeleter>;

std::string status_text(srtp_err_status_t status) {
  switch (status) {
    case srtp_err_status_auth_fail:
      return "SRTP authentication failed";
    case srtp_err_status_replay_fail:
    case srtp_err_status_replay_old:
      return "SRTP replayed or too old packet";
    case srtp_err_status_bad_param:
      return "SRTP packet malformed";
    default:
      return "SRTP error " + std::to_string(static_cast<int>(status));
  }
}

void set_policy(srtp_crypto_policy_t& policy, Profile profile) {
  if (profile == Profile::AeadAes128Gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy);
  } else {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy);
  }
}

// Takes the key by value so that it owns a copy to wipe. policy.key points into that copy, which
// therefore has to live until srtp_create returns.
Expected<SessionPtr, std::string> make_session(Profile profile, std::vector<std::uint8_t> key_and_salt, bool outbound) {
  srtp_policy_t policy{};
  set_policy(policy.rtp, profile);
  set_policy(policy.rtcp, profile);
  // A wildcard instead of a fixed SSRC: libsrtp sets up a stream from this policy when it first
  // meets a new SSRC, so none has to be registered.
  policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
  policy.key = key_and_salt.data();
  // Large enough for the reordering a NACK round trip causes.
  policy.window_size = 1024;
  // Protecting the same sequence number of an SSRC twice is refused, since it would reuse the
  // keystream. A retransmission needs its own SSRC and sequence number, or must resend the bytes
  // already protected.
  policy.allow_repeat_tx = 0;
  srtp_t session = nullptr;
  const auto status = srtp_create(&session, &policy);
  // Runs before the status check, so the key copy is wiped on failure too.
  std::fill(key_and_salt.begin(), key_and_salt.end(), std::uint8_t{0});
  if (status != srtp_err_status_ok) return unexpected("cannot create an SRTP session: " + status_text(status));
  return SessionPtr(session);
}

template <class Fn>
Expected<void, std::string> protect_with(Fn fn, srtp_t session, std::vector<std::uint8_t>& packet) {
  // libsrtp counts in int, and the limit leaves room for the trailer as well.
  if (packet.size() > static_cast<std::size_t>(INT32_MAX) - SRTP_MAX_TRAILER_LEN) return unexpected(std::string("packet too long"));
  int length = static_cast<int>(packet.size());
  // libsrtp writes the authentication tag behind the payload, so the room must exist before the
  // call. It then sets length to the real size: with a 16-byte tag, a 1200-byte RTP packet ends at
  // 1216 and the rest is cut off.
  packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
  const auto status = fn(session, packet.data(), &length);
  if (status != srtp_err_status_ok) {
    packet.resize(packet.size() - SRTP_MAX_TRAILER_LEN);
    return unexpected(status_text(status));
  }
  packet.resize(static_cast<std::size_t>(length));
  return {};
}

template <class Fn>
Expected<void, std::string> unprotect_with(Fn fn, srtp_t session, std::vector<std::uint8_t>& packet) {
  if (packet.size() > static_cast<std::size_t>(INT32_MAX)) return unexpected(std::string("packet too long"));
  int length = static_cast<int>(packet.size());
  const auto status = fn(session, packet.data(), &length);
  if (status != srtp_err_status_ok) return unexpected(status_text(status));
  // The verified packet is shorter, as the tag is no longer part of it.
  packet.resize(static_cast<std::size_t>(length));
  return {};
}

}  // namespace

// srtp_init is process-wide and not safe to race; it is never undone.
Expected<void, std::string> init_library() {
  // A function-local static runs srtp_init once, even with concurrent first callers, and keeps the
  // result: a failure is reported again on every later call without a retry.
  static const srtp_err_status_t status = srtp_init();
  if (status != srtp_err_status_ok) return unexpected("cannot initialise libsrtp2: " + status_text(status));
  return {};
}

struct Context::Sessions {
  SessionPtr outbound;
  SessionPtr inbound;
};

Context::Context(Profile profile, std::unique_ptr<Sessions> sessions) : profile_(profile), sessions_(std::move(sessions)) {}
// Defaulted here because destroying the unique_ptr needs the complete Sessions type.
Context::~Context() = default;

Expected<std::unique_ptr<Context>, std::string> Context::create(Profile profile, std::span<const std::uint8_t> keying_material,
                                                                Side local) {
  OVINDRA_TRY(init_library());
  const auto sizes = key_sizes(profile);
  // Has to precede the cuts below, as subspan does not check its bounds.
  if (keying_material.size() != keying_material_length(profile)) {
    return unexpected("SRTP keying material has " + std::to_string(keying_material.size()) + " bytes, expected " +
                      std::to_string(keying_material_length(profile)));
  }
  // The order is both keys, then both salts, client first each time. With 16-byte keys and 14-byte
  // salts the parts begin at 0, 16, 32 and 46, 60 bytes in all.
  const auto client_key = keying_material.subspan(0, sizes.key);
  const auto server_key = keying_material.subspan(sizes.key, sizes.key);
  const auto client_salt = keying_material.subspan(2 * sizes.key, sizes.salt);
  const auto server_salt = keying_material.subspan(2 * sizes.key + sizes.salt, sizes.salt);
  // libsrtp expects the master key with its salt directly behind it in one buffer.
  auto key_and_salt = [](std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt) {
    std::vector<std::uint8_t> joined(key.begin(), key.end());
    joined.insert(joined.end(), salt.begin(), salt.end());
    return joined;
  };
  // Each side sends with its own key and receives with the peer's. Both ends must choose opposite
  // sides, or authentication fails on what they receive.
  const bool server = local == Side::Server;
  auto sessions = std::make_unique<Sessions>();
  sessions->outbound = OVINDRA_TRY(make_session(
      profile, server ? key_and_salt(server_key, server_salt) : key_and_salt(client_key, client_salt), true));
  sessions->inbound = OVINDRA_TRY(make_session(
      profile, server ? key_and_salt(client_key, client_salt) : key_and_salt(server_key, server_salt), false));
  return std::unique_ptr<Context>(new Context(profile, std::move(sessions)));
}

Expected<void, std::string> Context::protect_rtp(std::vector<std::uint8_t>& packet) {
  return protect_with(srtp_protect, sessions_->outbound.get(), packet);
}
Expected<void, std::string> Context::protect_rtcp(std::vector<std::uint8_t>& packet) {
  return protect_with(srtp_protect_rtcp, sessions_->outbound.get(), packet);
}
Expected<void, std::string> Context::unprotect_rtp(std::vector<std::uint8_t>& packet) {
  return unprotect_with(srtp_unprotect, sessions_->inbound.get(), packet);
}
Expected<void, std::string> Context::unprotect_rtcp(std::vector<std::uint8_t>& packet) {
  return unprotect_with(srtp_unprotect_rtcp, sessions_->inbound.get(), packet);
}

}  // namespace ovindra::rtc::srtp
