#include "server/api/api_error.hpp"

#include <algorithm>
#include <cctype>

#include "base/overloaded.hpp"
#include "utils/text/decimal.hpp"

namespace ovindra::server::api {

namespace {

constexpr std::uint64_t kDefaultRateLimitS = 60;

}  // namespace

ApiError ApiError::from_request_error(std::string text) {
  std::string lowered = text;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool certificate = lowered.find("certificate") != std::string::npos;
  return ApiError{Network{std::move(text), certificate}};
}

std::string ApiError::text() const {
  return std::visit(base::Overloaded{[](const Network& network) { return "network: " + network.text; },
                               [](const Http& http) { return "HTTP " + std::to_string(http.status) + " " + http.code; }},
                    kind);
}

std::optional<std::uint64_t> retry_after_seconds(std::string_view value) {
  for (char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return utils::text::unsigned_decimal(value);
}

AccountError AccountError::from_api_error(const ApiError& error) {
  if (const auto* network = std::get_if<ApiError::Network>(&error.kind))
    return AccountError{Network{network->text, network->certificate}};
  const auto& http = std::get<ApiError::Http>(error.kind);
  if (http.status == 429) return AccountError{RateLimited{http.retry_after_s.value_or(kDefaultRateLimitS)}};
  if (http.code == "device_blocked") return AccountError{DeviceBlocked{}};
  if (http.code == "invalid_enrollment_key") return AccountError{EnrollmentKeyRequired{}};
  return AccountError{Rejected{http.code}};
}

std::string AccountError::text() const {
  return std::visit(
      base::Overloaded{[](const Network& network) { return "network: " + network.text; },
                 [](const RateLimited& limited) { return "rate limited for " + std::to_string(limited.delay_s) + "s"; },
                 [](const DeviceBlocked&) { return std::string("device blocked"); },
                 [](const EnrollmentKeyRequired&) { return std::string("registration needs an enrollment key"); },
                 [](const Rejected& rejected) { return "rejected: " + rejected.code; },
                 [](const Storage& storage) { return "credential storage: " + storage.text; }},
      kind);
}

}  // namespace ovindra::server::api
