#pragma once
// The six-digit code both people compare to notice a third party inside the connection. It is
// derived from the DTLS fingerprints of the host's offer and the viewer's answer, so a relay that
// terminates DTLS on either side changes it.

#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ovindra::base {
class AppHandle;
}

namespace ovindra::session::host {

// Host and viewer must hash the same label, or their codes never match.
inline constexpr std::string_view kVerificationLabel = "ovindra-verification-code1";

// The first usable "a=fingerprint:" line as "sha-256 AB:CD:…" (algorithm lower case, value upper case).
std::optional<std::string> dtls_fingerprint(std::string_view sdp);

// "042 917"; none when either text has no usable fingerprint.
std::optional<std::string> verification_code(std::string_view offer_sdp, std::string_view answer_sdp);

// Stores the code in the session record; logs it only when it changed.
void publish_verification_code(base::AppHandle& app, const boost::uuids::uuid& session_id, std::string_view offer_sdp,
                               std::string_view answer_sdp);

}  // namespace ovindra::session::host
