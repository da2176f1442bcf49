#pragma once
// SRTP and SRTCP for one DTLS association through libsrtp2: one session protects what we send,
// one checks what the peer sends. Keyed from the DTLS exporter's output ("EXTRACTOR-dtls_srtp",
// RFC 5764 section 4.2): client key, server key, client salt, server salt.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "rtc/srtp/profile.hpp"

namespace ovindra::rtc::srtp {

// Our side of the DTLS handshake; it decides which half of the keying material is ours.
enum class Side { Client, Server };

// Sets libsrtp2 up for the process, once; it costs tens of milliseconds, so a caller does it
// ahead of the handshake. create() does it too, for anyone who did not.
Expected<void, std::string> init_library();

class Context {
 public:
  // Protection needs this much spare capacity after a packet to avoid a reallocation.
  static constexpr std::size_t kSpareCapacity = 144;

  static Expected<std::unique_ptr<Context>, std::string> create(Profile profile, std::span<const std::uint8_t> keying_material,
                                                                Side local);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Profile profile() const { return profile_; }

  // In place: the packet grows by the tag, or shrinks back to its plain form.
  Expected<void, std::string> protect_rtp(std::vector<std::uint8_t>& packet);
  Expected<void, std::string> protect_rtcp(std::vector<std::uint8_t>& packet);
  // Refuses packets that fail authentication or replay.
  Expected<void, std::string> unprotect_rtp(std::vector<std::uint8_t>& packet);
  Expected<void, std::string> unprotect_rtcp(std::vector<std::uint8_t>& packet);

 private:
  struct Sessions;
  Context(Profile profile, std::unique_ptr<Sessions> sessions);

  Profile profile_;
  std::unique_ptr<Sessions> sessions_;
};

}  // namespace ovindra::rtc::srtp
