#include "server/server_status.hpp"

#include <array>

namespace ovindra::server {

namespace {

constexpr std::array<const char*, 10> kProblemTexts = {"network",    "certificate", "rateLimited", "rejected",
                                                       "blocked",    "enrollmentKey", "superseded", "deleted",
                                                       "storage",    "invalidAddress"};

std::string duration_text(std::chrono::milliseconds delay) {
  const auto ms = delay.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + "s";
}

}  // namespace

const char* state_text(ServerState state) {
  switch (state) {
    case ServerState::Connecting: return "connecting";
    case ServerState::Online: return "online";
    case ServerState::Retrying: return "retrying";
    case ServerState::Stopped: return "stopped";
  }
  return "stopped";
}

const char* problem_text(ServerProblem problem) { return kProblemTexts[static_cast<std::size_t>(problem)]; }

nlohmann::ordered_json to_json(const ServerStatus& status) {
  using Json = nlohmann::ordered_json;
  return {{"state", state_text(status.state)},
          {"address", status.address},
          {"problem", status.problem ? Json(problem_text(*status.problem)) : Json(nullptr)},
          {"retryAtMs", status.retry_at_ms ? Json(*status.retry_at_ms) : Json(nullptr)}};
}

std::string RunOutcome::text() const {
  if (const auto* stop = std::get_if<Stop>(&kind)) return std::string("Stop(") + problem_text(stop->problem) + ")";
  const auto& retry = std::get<Retry>(kind);
  const std::string after = retry.after ? "Some(" + duration_text(*retry.after) + ")" : "None";
  const std::string problem = retry.problem ? std::string("Some(") + problem_text(*retry.problem) + ")" : "None";
  return "Retry { after: " + after + ", problem: " + problem + " }";
}

}  // namespace ovindra::server
