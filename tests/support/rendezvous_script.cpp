/*
 * Plays the rendezvous server's part for tests: AccountDesk answers the HTTP requests of a
 * RendezvousDouble, and free functions build and read the WebSocket messages. The usual register
 * and refresh answers record the tokens they issue in owners_, which remote_id_of() reads to tell
 * whose token a client signed in with. Requests and the test's own calls come from different
 * threads, so mutex_ covers the map and the scripted answers.
 */
#include "support/rendezvous_script.hpp"

namespace ovindra::testing {

AccountDesk::AccountDesk(RendezvousDouble& server) : server_(server) {
  server.on_http([this](const HttpExchange& request) { return answer(request); });
}

// The handler holds this, so it is taken out before the desk goes; the double must therefore
// outlive the desk.
AccountDesk::~AccountDesk() { server_.on_http(nullptr); }

// An empty function brings the usual answer back. The given one is called with mutex_ held, so it
// must not call these setters or remote_id_of(); the counters are atomic and can be read from it.
void AccountDesk::answer_refresh_with(std::function<HttpAnswer()> answer) {
  std::lock_guard held(mutex_);
  refresh_answer_ = std::move(answer);
}

void AccountDesk::answer_register_with(std::function<HttpAnswer()> answer) {
  std::lock_guard held(mutex_);
  register_answer_ = std::move(answer);
}

void AccountDesk::answer_settings_with(std::function<HttpAnswer()> answer) {
  std::lock_guard held(mutex_);
  settings_answer_ = std::move(answer);
}

void AccountDesk::answer_ice_servers_with(std::function<HttpAnswer()> answer) {
  std::lock_guard held(mutex_);
  ice_answer_ = std::move(answer);
}

std::optional<std::uint32_t> AccountDesk::remote_id_of(const std::string& access_token) {
  std::lock_guard held(mutex_);
  auto owner = owners_.find(access_token);
  return owner == owners_.end() ? std::nullopt : std::optional(owner->second);
}

HttpAnswer AccountDesk::answer(const HttpExchange& request) {
  std::lock_guard held(mutex_);
  if (request.target == "/api/v1/devices/register") {
    ++registrations_;
    if (register_answer_) return register_answer_();
    // The first registration gives id 200000001 with the tokens at-reg-200000001 and rt-200000001.
    // A scripted answer returns before this and uses up no id.
    const std::uint32_t id = next_id_++;
    owners_["at-reg-" + std::to_string(id)] = owners_["rt-" + std::to_string(id)] = id;
    return HttpAnswer::json(201, Json{{"device_id", "dev-" + std::to_string(id)},
                                      {"remote_id", std::to_string(id)},
                                      {"access_token", "at-reg-" + std::to_string(id)},
                                      {"access_token_expires_in", 105},
                                      {"refresh_token", "rt-" + std::to_string(id)}}
                                     .dump());
  }
  if (request.target == "/api/v1/auth/refresh") {
    ++refreshes_;
    if (refresh_answer_) return refresh_answer_();
    // Scripted refreshes count too: if the first was scripted, the second gives at-2 and rt-new-2.
    const std::string n = std::to_string(refreshes_.load());
    const auto body = Json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("refresh_token")) {
      // An unknown refresh token still gets a 200, but its new tokens have no owner, so
      // remote_id_of() gives none for them.
      if (auto owner = owners_.find(body["refresh_token"].get<std::string>()); owner != owners_.end())
        owners_["at-" + n] = owners_["rt-new-" + n] = owner->second;
    }
    return HttpAnswer::json(200, Json{{"access_token", "at-" + n}, {"access_token_expires_in", 105},
                                      {"refresh_token", "rt-new-" + n}}
                                     .dump());
  }
  if (request.target == "/api/v1/devices/me/settings") {
    ++settings_;
    if (settings_answer_) return settings_answer_();
    return HttpAnswer::json(200, "{}");
  }
  // Matched by prefix because target includes the query; the paths above must match in full.
  if (request.target.starts_with("/api/v1/ice-servers")) {
    if (ice_answer_) return ice_answer_();
    return HttpAnswer::json(200, R"({"ice_servers":[{"urls":["turn:127.0.0.1:3478"],"username":"9:u","credential":"c"}]})");
  }
  return HttpAnswer::json(404, R"({"error":{"code":"not_found"}})");
}

std::string server_message(const std::string& type, const Json& payload, std::optional<std::string> session_id,
                           std::optional<std::string> request_id) {
  Json message{{"type", type}};
  if (request_id) message["request_id"] = *request_id;
  if (session_id) message["session_id"] = *session_id;
  message["payload"] = payload;
  return message.dump();
}

Json next_json(WsPeer& peer, std::chrono::milliseconds timeout) {
  auto text = peer.receive(timeout);
  if (!text) return nullptr;
  // Text that is not JSON throws here, so null means that no frame came or that the client sent a
  // literal null.
  return Json::parse(*text);
}

Json registered_payload(std::uint32_t remote_id, std::uint64_t heartbeat_ms, std::uint64_t timeout_ms,
                        Json active_sessions) {
  return Json{{"remote_id", std::to_string(remote_id)},
              {"heartbeat_interval_ms", heartbeat_ms},
              {"heartbeat_timeout_ms", timeout_ms},
              {"active_sessions", std::move(active_sessions)}};
}

// The client's messages are awaited, each for next_json's default of 10 seconds, but not checked:
// auth.success follows whatever token was sent.
std::optional<ClientHello> accept_device(WsPeer& peer, const Json& registered) {
  peer.send(server_message("auth.required", Json{{"supported_versions", {1}}}));
  ClientHello hello;
  hello.authenticate = next_json(peer);
  if (hello.authenticate.is_null()) return std::nullopt;
  peer.send(server_message("auth.success"));
  hello.register_device = next_json(peer);
  if (hello.register_device.is_null()) return std::nullopt;
  peer.send(server_message("device.registered", registered));
  return hello;
}

}  // namespace ovindra::testing
