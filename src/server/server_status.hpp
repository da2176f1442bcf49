#pragma once
// The state of the connection to the rendezvous server as the pages show it, and how one
// connection run ends.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ovindra::server {

enum class ServerState { Connecting, Online, Retrying, Stopped };

// Why the connection is not online.
enum class ServerProblem {
  network, certificate, rate_limited, rejected, blocked, enrollment_key, superseded, deleted, storage, invalid_address
};

struct ServerStatus {
  ServerState state = ServerState::Connecting;
  std::string address;  // the server's host, and ":" and the port when one is named
  std::optional<ServerProblem> problem;
  std::optional<std::int64_t> retry_at_ms;

  bool operator==(const ServerStatus&) const = default;
};

const char* state_text(ServerState state);
// "network", "certificate", "rateLimited", …, "invalidAddress".
const char* problem_text(ServerProblem problem);

// {"state", "address", "problem", "retryAtMs"}; problem and retryAtMs are null when absent.
nlohmann::ordered_json to_json(const ServerStatus& status);

// How one connection run ends: try again (after a delay, or the back-off's when none), or wait
// for a reconnect request.
struct RunOutcome {
  struct Retry {
    std::optional<std::chrono::milliseconds> after;
    std::optional<ServerProblem> problem;
    bool operator==(const Retry&) const = default;
  };
  struct Stop {
    ServerProblem problem;
    bool operator==(const Stop&) const = default;
  };
  std::variant<Retry, Stop> kind;

  static RunOutcome retry(std::optional<ServerProblem> problem = std::nullopt,
                          std::optional<std::chrono::milliseconds> after = std::nullopt) {
    return {Retry{after, problem}};
  }
  static RunOutcome stop(ServerProblem problem) { return {Stop{problem}}; }

  // "Retry { after: Some(1.5s), problem: Some(rateLimited) }", "Stop(blocked)".
  std::string text() const;
  bool operator==(const RunOutcome&) const = default;
};

}  // namespace ovindra::server
