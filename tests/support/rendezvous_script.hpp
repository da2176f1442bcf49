#pragma once
// The rendezvous server's usual answers, for tests that script the double: the account desk of
// the HTTPS API (each registration gives the next Remote ID) and the server's side of the
// WebSocket handshake.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/rendezvous_double.hpp"

namespace ovindra::testing {

using Json = nlohmann::ordered_json;

class AccountDesk {
 public:
  explicit AccountDesk(RendezvousDouble& server);
  ~AccountDesk();
  AccountDesk(const AccountDesk&) = delete;
  AccountDesk& operator=(const AccountDesk&) = delete;

  // Replaces the answer to one kind of request (the usual one otherwise).
  void answer_refresh_with(std::function<HttpAnswer()> answer);
  void answer_register_with(std::function<HttpAnswer()> answer);
  void answer_settings_with(std::function<HttpAnswer()> answer);
  void answer_ice_servers_with(std::function<HttpAnswer()> answer);

  int registrations() const { return registrations_.load(); }
  int refreshes() const { return refreshes_.load(); }
  int settings_pushes() const { return settings_.load(); }
  // The Remote ID of the latest registration.
  std::uint32_t last_id() const { return next_id_.load() - 1; }
  // The device an access token was given to.
  std::optional<std::uint32_t> remote_id_of(const std::string& access_token);

 private:
  HttpAnswer answer(const HttpExchange& request);

  RendezvousDouble& server_;
  std::mutex mutex_;
  std::function<HttpAnswer()> refresh_answer_;
  std::function<HttpAnswer()> register_answer_;
  std::function<HttpAnswer()> settings_answer_;
  std::function<HttpAnswer()> ice_answer_;
  std::atomic<int> registrations_{0};
  std::atomic<int> refreshes_{0};
  std::atomic<int> settings_{0};
  std::atomic<std::uint32_t> next_id_{200000001};
  std::map<std::string, std::uint32_t> owners_;  // access and refresh tokens to their device, under mutex_
};

// A message of the server: {"type", "request_id"?, "session_id"?, "payload"}.
std::string server_message(const std::string& type, const Json& payload = Json::object(),
                           std::optional<std::string> session_id = std::nullopt,
                           std::optional<std::string> request_id = std::nullopt);

// The client's next text frame, parsed; null when none came in time.
Json next_json(WsPeer& peer, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The payload of a "device.registered" with the given figures.
Json registered_payload(std::uint32_t remote_id, std::uint64_t heartbeat_ms = 30000, std::uint64_t timeout_ms = 90000,
                        Json active_sessions = Json::array());

// The server's side of the handshake: auth.required, the client's auth.authenticate,
// auth.success, its device.register, then device.registered with `registered`. Gives the two
// client messages, or none when the client did not send them in time.
struct ClientHello {
  Json authenticate;
  Json register_device;
};
std::optional<ClientHello> accept_device(WsPeer& peer, const Json& registered);

}  // namespace ovindra::testing
