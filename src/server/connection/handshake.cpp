#include "server/connection/handshake.hpp"

#include <algorithm>
#include <variant>

#include "base/overloaded.hpp"
#include "server/connection/server_delay.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::server::connection {

namespace logging = utils::logging;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view kLog = "ovindra_lib::server::connection";

milliseconds clamped(std::uint64_t ms, milliseconds low, milliseconds high) {
  const auto top = static_cast<std::uint64_t>(high.count());
  return std::max(low, milliseconds(static_cast<milliseconds::rep>(std::min(ms, top))));
}

}  // namespace

RunOutcome sign_in_outcome(const api::AccountError& error) {
  using A = api::AccountError;
  return std::visit(
      base::Overloaded{[](const A::Network& network) {
                   return RunOutcome::retry(network.certificate ? ServerProblem::certificate : ServerProblem::network);
                 },
                 [](const A::RateLimited& limited) {
                   return RunOutcome::retry(ServerProblem::rate_limited,
                                            server_delay(limited.delay_s, std::chrono::seconds(1)));
                 },
                 [](const A::DeviceBlocked&) { return RunOutcome::stop(ServerProblem::blocked); },
                 [](const A::EnrollmentKeyRequired&) { return RunOutcome::stop(ServerProblem::enrollment_key); },
                 [](const A::Rejected&) { return RunOutcome::retry(ServerProblem::rejected); },
                 [](const A::Storage& storage) {
                   // A Secret Service that is not up yet is asked again after the back-off.
                   return storage.transient ? RunOutcome::retry(ServerProblem::storage)
                                            : RunOutcome::stop(ServerProblem::storage);
                 }},
      error.kind);
}

std::optional<RunOutcome> refuse_versions(const messages::Incoming& auth_required) {
  auto read = auth_required.read_payload<messages::AuthRequired>();
  const auto versions = read ? std::move(read->supported_versions) : std::vector<std::uint32_t>();
  if (versions.empty() || std::find(versions.begin(), versions.end(), messages::kProtocolVersion) != versions.end())
    return std::nullopt;
  std::string listed = "[";
  for (std::size_t i = 0; i < versions.size(); ++i) listed += (i == 0 ? "" : ", ") + std::to_string(versions[i]);
  logging::error(kLog, "the server does not support protocol v1", {{"versions", listed + "]"}});
  return RunOutcome::stop(ServerProblem::rejected);
}

SignInRefused sign_in_refused(const messages::Incoming& auth_failed) {
  auto read = auth_failed.read_payload<messages::AuthFailed>();
  const messages::AuthFailed failed = read ? std::move(*read) : messages::AuthFailed{"unknown", std::nullopt};
  logging::warn(kLog, "server sign-in failed", {{"code", logging::untrusted(failed.code)}});
  if (failed.code == "rate_limited") {
    std::optional<milliseconds> after;
    if (failed.retry_after_ms) after = server_delay(*failed.retry_after_ms);
    return {RunOutcome::retry(ServerProblem::rate_limited, after)};
  }
  if (failed.code == "device_blocked") return {RunOutcome::stop(ServerProblem::blocked)};
  if (failed.code == "token_expired" || failed.code == "invalid_token" || failed.code == "token_revoked")
    return {RunOutcome::retry(std::nullopt, milliseconds(0)), true};
  return {RunOutcome::retry(ServerProblem::rejected)};
}

Timing timing(const messages::Registered& registered) {
  return {clamped(registered.heartbeat_interval_ms, std::chrono::seconds(1), std::chrono::seconds(60)),
          clamped(registered.heartbeat_timeout_ms, std::chrono::seconds(5), std::chrono::seconds(300))};
}

}  // namespace ovindra::server::connection
