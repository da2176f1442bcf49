#include "server/connection/dispatch_decision.hpp"

#include "server/connection/server_delay.hpp"
#include "server/messages/payloads.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::server::connection {

namespace logging = utils::logging;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view kLog = "ovindra_lib::server::connection";

Dispatch disconnect(const messages::Incoming& message) {
  auto read = message.read_payload<messages::Disconnect>();
  const messages::Disconnect payload = read ? std::move(*read) : messages::Disconnect{"unknown", true, std::nullopt};
  logging::info(kLog, "the server is disconnecting this device",
                {{"reason", logging::untrusted(payload.reason)}, {"reconnect", payload.reconnect}});
  Dispatch out{Dispatch::Kind::disconnect, std::nullopt, Dispatch::Then::nothing};
  if (payload.reason == "blocked") {
    out.outcome = RunOutcome::stop(ServerProblem::blocked);
  } else if (payload.reason == "superseded") {
    out.outcome = RunOutcome::stop(ServerProblem::superseded);
  } else if (payload.reason == "deleted") {
    out.outcome = RunOutcome::stop(ServerProblem::deleted);
    out.then = Dispatch::Then::forget_login;
  } else if (payload.reason == "credentials_revoked") {
    out.outcome = RunOutcome::retry(std::nullopt, milliseconds(0));
    out.then = Dispatch::Then::forget_token;
  } else if (payload.retry_after_ms) {
    out.outcome = RunOutcome::retry(std::nullopt, server_delay(*payload.retry_after_ms));
  } else {
    out.outcome = RunOutcome::retry();
  }
  return out;
}

}  // namespace

Dispatch decide(const messages::Incoming& message) {
  const std::string& type = message.type;
  if (type.starts_with("session.") || type == "permission.denied") return {Dispatch::Kind::to_sessions};
  if (type == "error") {
    if (auto error = message.read_payload<messages::ErrorPayload>()) {
      logging::warn(kLog, "the server rejected a message",
                    {{"code", logging::untrusted(error->code)},
                     {"message", logging::untrusted(error->message.value_or("None"))}});
    } else {
      logging::warn(kLog, "the server rejected a message");
    }
    return {};
  }
  if (type == "device.status") return {};
  if (type == "device.disconnect") return disconnect(message);
  logging::debug(kLog, "server message not handled yet", {{"kind", logging::untrusted(type)}});
  return {};
}

}  // namespace ovindra::server::connection
