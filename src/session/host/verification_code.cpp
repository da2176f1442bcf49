#include "session/host/verification_code.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "base/app_handle.hpp"
#include "session/session_manager.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::session::host {

namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::session::host";
constexpr std::string_view kFingerprintPrefix = "a=fingerprint:";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_fingerprint_value(std::string_view value) {
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':') return false;
  }
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::optional<std::string> fingerprint_of_line(std::string_view line) {
  line = trim(line);
  if (!line.starts_with(kFingerprintPrefix)) return std::nullopt;
  const std::string_view rest = trim(line.substr(kFingerprintPrefix.size()));
  const auto space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view algorithm = rest.substr(0, space);
  const std::string_view value = trim(rest.substr(space + 1));
  if (value.empty() || !is_fingerprint_value(value)) return std::nullopt;

  std::string text;
  text.reserve(algorithm.size() + 1 + value.size());
  for (char c : algorithm) text += ascii_lower(c);
  text += ' ';
  for (char c : value) text += ascii_upper(c);
  return text;
}

std::optional<std::array<unsigned char, 32>> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size())
    return std::nullopt;
  return digest;
}

}  // namespace

std::optional<std::string> dtls_fingerprint(std::string_view sdp) {
  while (!sdp.empty()) {
    const auto end = sdp.find('\n');
    const std::string_view line = sdp.substr(0, end);
    if (auto fingerprint = fingerprint_of_line(line)) return fingerprint;
    if (end == std::string_view::npos) break;
    sdp.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<std::string> verification_code(std::string_view offer_sdp, std::string_view answer_sdp) {
  const auto offer = dtls_fingerprint(offer_sdp);
  const auto answer = dtls_fingerprint(answer_sdp);
  if (!offer || !answer) return std::nullopt;

  std::string input;
  input.append(kVerificationLabel).append("\n").append(*offer).append("\n").append(*answer);
  const auto digest = sha256(input);
  if (!digest) {
    logging::error(kLog, "cannot hash the verification input");
    return std::nullopt;
  }
  const std::uint32_t head = (std::uint32_t{(*digest)[0]} << 24) | (std::uint32_t{(*digest)[1]} << 16) |
                             (std::uint32_t{(*digest)[2]} << 8) | std::uint32_t{(*digest)[3]};
  const std::uint32_t n = head % 1'000'000;
  std::array<char, 8> code{};
  std::snprintf(code.data(), code.size(), "%03u %03u", n / 1000, n % 1000);
  return std::string(code.data());
}

void publish_verification_code(base::AppHandle& app, const boost::uuids::uuid& session_id, std::string_view offer_sdp,
                               std::string_view answer_sdp) {
  const auto code = verification_code(offer_sdp, answer_sdp);
  if (!code) {
    logging::warn(kLog, "no verification code: the offer or the answer has no DTLS fingerprint");
    return;
  }
  auto sessions = app.state().get<SessionManager>();
  if (!sessions) return;
  if (sessions->set_verification_code(session_id, *code)) logging::info(kLog, "verification code", {{"code", *code}});
}

}  // namespace ovindra::session::host
