/*
 * Passes session messages between the clients of a RendezvousDouble. One thread waits for new
 * WebSocket clients and gives each a thread of its own, which signs the client in, enters it in
 * devices and then hands its messages to relay(). The sender's thread therefore also writes to the
 * other client's WsPeer. The mutex guards devices, sessions and threads; it is not recursive, so
 * it is released before device(), sessions_of() or forget() is called.
 */
#include "support/rendezvous_relay.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ovindra::testing {

namespace {

using namespace std::chrono_literals;

// "session.ended" from the side that ended, for the other one.
Json ended(const std::string& reason, const std::string& by) { return Json{{"reason", reason}, {"ended_by", by}}; }

}  // namespace

Json loopback_stun_servers() { return Json::array({{{"urls", {"stun:127.0.0.1:3478"}}}}); }

struct RendezvousRelay::State {
  struct Session {
    std::uint32_t initiator = 0;
    std::uint32_t target = 0;
  };

  RendezvousDouble& server;
  AccountDesk& desk;
  const Json ice_servers;  // {"ice_servers": [...]}, as "session.accept" carries it
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<WsPeer>> devices;
  // A session stays here when a device disconnects; only session.reject and session.end remove it,
  // which lets sessions_of() name it after a reconnect.
  std::map<std::string, Session> sessions;
  int next_session = 0;
  std::vector<std::thread> threads;

  State(RendezvousDouble& s, AccountDesk& d, Json servers)
      : server(s), desk(d), ice_servers(Json{{"ice_servers", std::move(servers)}}) {}

  void accept_all() {
    while (!stopping) {
      // The wait is kept short so that stopping is noticed within about 100 ms.
      auto peer = server.next_websocket(100ms);
      if (!peer) continue;
      std::lock_guard held(mutex);
      threads.emplace_back([this, peer] { serve(peer); });
    }
  }

  std::shared_ptr<WsPeer> device(std::uint32_t id) {
    std::lock_guard held(mutex);
    auto found = devices.find(id);
    return found == devices.end() ? nullptr : found->second;
  }

  // The sessions a device still takes part in, as "device.registered" lists them after a reconnect.
  Json sessions_of(std::uint32_t id) {
    std::lock_guard held(mutex);
    Json listed = Json::array();
    for (const auto& [session_id, session] : sessions) {
      if (session.initiator == id || session.target == id)
        listed.push_back({{"session_id", session_id}, {"role", session.initiator == id ? "initiator" : "target"}});
    }
    return listed;
  }

  void serve(std::shared_ptr<WsPeer> peer) {
    peer->send(server_message("auth.required", Json{{"supported_versions", {1}}}));
    const Json authenticate = next_json(*peer);
    if (!authenticate.is_object()) return;
    const auto id = desk.remote_id_of(authenticate["payload"].value("access_token", ""));
    if (!id) {
      peer->send(server_message("auth.failed", Json{{"code", "invalid_token"}}));
      return;
    }
    peer->send(server_message("auth.success"));
    // Only the arrival of an object counts here; its type and content are not looked at.
    if (!next_json(*peer).is_object()) return;
    {
      std::lock_guard held(mutex);
      // A later sign-in for the same id replaces the earlier peer. The entry is made before
      // device.registered goes out, so a client that has read that message can already be found as
      // a target.
      devices[*id] = peer;
    }
    peer->send(server_message("device.registered", registered_payload(*id, 30000, 90000, sessions_of(*id))));
    while (!stopping) {
      auto text = peer->receive(100ms);
      if (!text) {
        // receive() gives none both for a quiet client and for an ended connection;
        // wait_closed(0ms) tells them apart without waiting.
        if (peer->wait_closed(0ms)) break;
        continue;
      }
      const Json message = Json::parse(*text, nullptr, false);
      if (message.is_object()) relay(*id, *peer, message);
    }
    std::lock_guard held(mutex);
    // If the device has signed in again meanwhile, the entry holds the newer peer and must stay.
    if (auto found = devices.find(*id); found != devices.end() && found->second == peer) devices.erase(found);
  }

  void forget(const std::string& session_id) {
    std::lock_guard held(mutex);
    sessions.erase(session_id);
  }

  void relay(std::uint32_t from, WsPeer& peer, const Json& message) {
    const std::string type = message.value("type", "");
    const Json& payload = message["payload"];
    if (type == "session.request") {
      const auto target = static_cast<std::uint32_t>(std::stoul(payload.value("remote_id", "0")));
      auto host = device(target);
      const std::string request_id = message.value("request_id", "");
      if (!host) {
        peer.send(server_message("session.error", Json{{"code", "target_unavailable"}}, std::nullopt, request_id));
        return;
      }
      std::string session_id;
      {
        std::lock_guard held(mutex);
        // The first session is relay-1. It is stored before either side hears of it, so a quick
        // session.accept finds it.
        session_id = "relay-" + std::to_string(++next_session);
        sessions[session_id] = {from, target};
      }
      peer.send(server_message("session.created", Json{{"session_id", session_id}}, std::nullopt, request_id));
      host->send(server_message("session.incoming", Json{{"session_id", session_id},
                                                         {"initiator", {{"remote_id", std::to_string(from)}, {"device_name", "Viewer"}}}}));
      return;
    }
    if (!type.starts_with("session.") || !message.contains("session_id")) return;
    const std::string session_id = message["session_id"];
    Session session;
    {
      std::lock_guard held(mutex);
      auto found = sessions.find(session_id);
      if (found == sessions.end()) return;
      // Copied, since the other side's thread may erase the entry once the lock is gone, and
      // device() below takes the same mutex.
      session = found->second;
    }
    const bool from_initiator = from == session.initiator;
    auto other = device(from_initiator ? session.target : session.initiator);
    if (type == "session.accept") {
      if (auto viewer = device(session.initiator))
        viewer->send(server_message("session.accept", Json{{"target", {{"remote_id", std::to_string(session.target)}, {"device_name", "Host"}}},
                                                           {"ice_servers", ice_servers}}, session_id));
      peer.send(server_message("session.accept", Json{{"ice_servers", ice_servers}}, session_id));
    } else if (type == "session.reject") {
      // Forgotten before the other side is told, so whatever it still sends for this session is
      // dropped at the lookup above.
      forget(session_id);
      if (other) other->send(server_message("session.ended", ended(payload.value("reason", "rejected"), "target"), session_id));
    } else if (type == "session.end") {
      forget(session_id);
      if (other) other->send(server_message("session.ended", ended(payload.value("reason", "user_ended"),
                                                                    from_initiator ? "initiator" : "target"), session_id));
    } else if (type == "session.offer" || type == "session.answer" || type == "session.ice_candidate" ||
               type == "session.ice_complete") {
      // Passed on with its payload unchanged; when the other device is not registered, the message
      // is dropped and the sender hears nothing.
      if (other) other->send(server_message(type, payload, session_id));
    }
  }
};

RendezvousRelay::RendezvousRelay(RendezvousDouble& server, AccountDesk& desk, Json ice_servers)
    : state_(std::make_shared<State>(server, desk, std::move(ice_servers))) {
  // The thread gets a plain pointer; that holds because the destructor joins every thread before
  // state_ is released.
  state_->threads.emplace_back([state = state_.get()] { state->accept_all(); });
}

RendezvousRelay::~RendezvousRelay() {
  state_->stopping = true;
  std::vector<std::thread> threads;
  {
    std::lock_guard held(state_->mutex);
    // Taken out under the lock but joined without it, since the running threads need the mutex to
    // finish.
    threads.swap(state_->threads);
  }
  // The accepting thread comes first in the vector, so after this loop nothing adds to
  // state_->threads any more and the second loop can read it without the lock.
  for (auto& thread : threads) thread.join();
  // Threads started while the first ones were being joined.
  for (auto& thread : state_->threads) thread.join();
}

}  // namespace ovindra::testing
