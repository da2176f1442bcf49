#pragma once
// The failure of one call of the rendezvous HTTPS API, and what the account's callers see of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ovindra::server::api {

struct ApiError {
  // No readable reply: a transport failure, or a 2xx whose body is not the expected record.
  struct Network {
    std::string text;
    bool certificate = false;  // the text speaks of a certificate
  };
  // A status outside 200 to 299.
  struct Http {
    std::string code;                        // the error body's code, else "http_<status>"
    std::optional<std::uint64_t> retry_after_s;  // from a "retry-after" in whole seconds
    std::uint16_t status = 0;
  };
  std::variant<Network, Http> kind;

  // The certificate flag is set when the text, lower-cased, contains "certificate".
  static ApiError from_request_error(std::string text);

  const Http* http() const { return std::get_if<Http>(&kind); }

  // "network: …" or "HTTP <status> <code>".
  std::string text() const;
};

// The whole seconds of a "retry-after" value: visible ASCII only, trimmed, decimal digits with an
// optional '+', at most 64 bits; an HTTP date or anything else gives none.
std::optional<std::uint64_t> retry_after_seconds(std::string_view value);

struct AccountError {
  struct Network {
    std::string text;
    bool certificate = false;
  };
  struct RateLimited {
    std::uint64_t delay_s = 0;
  };
  struct DeviceBlocked {};
  struct EnrollmentKeyRequired {};
  struct Rejected {
    std::string code;
  };
  struct Storage {
    std::string text;
    bool transient = false;  // the key's source cannot be asked now; asking later may work
  };
  std::variant<Network, RateLimited, DeviceBlocked, EnrollmentKeyRequired, Rejected, Storage> kind;

  // A network failure stays one; 429 is a rate limit (60 s when no delay was given), whatever its
  // code; then "device_blocked", "invalid_enrollment_key"; anything else is a refusal by code.
  static AccountError from_api_error(const ApiError& error);

  // "network: …", "rate limited for 60s", "device blocked", "registration needs an enrollment
  // key", "rejected: …", "credential storage: …".
  std::string text() const;
};

}  // namespace ovindra::server::api
