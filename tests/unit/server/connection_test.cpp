#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include "server/connection/server_delay.hpp"
#include "service_rig.hpp"

namespace ovindra::server {
namespace {

using testing::HttpAnswer;
using testing::next_json;
using testing::registered_payload;
using testing::server_message;

// The first whole-millisecond delay whose nanoseconds no longer fit a signed 64-bit count.
constexpr std::uint64_t kPastTheClockMs = 9'223'372'036'855;
constexpr std::int64_t kLongestDelayMs = connection::kLongestServerDelay.count();

// A retry that is not due at once sleeps until it is.
void expect_sleeping(ServiceRig& rig, std::optional<std::int64_t> retry_in_ms, const std::string& what) {
  if (retry_in_ms && *retry_in_ms > 0) {
    EXPECT_TRUE(rig.clock_->wait_for_sleeper(std::chrono::milliseconds(*retry_in_ms))) << what;
  }
}

TEST(Connection, SignsInRegistersInOrderAndGoesOnline) {
  ServiceRig rig;
  rig.start();
  auto peer = rig.server_.next_websocket(10s);
  ASSERT_TRUE(peer);
  for (const auto& header : peer->upgrade_headers()) {
    EXPECT_FALSE(header.starts_with("User-Agent")) << header;
    EXPECT_FALSE(header.starts_with("Authorization")) << header;
  }
  EXPECT_EQ(rig.desk_.registrations(), 1);
  EXPECT_EQ(rig.desk_.settings_pushes(), 1);  // allowIncoming, before the WebSocket

  peer->send(server_message("auth.required", Json{{"supported_versions", {1, 2}}}));
  const Json authenticate = next_json(*peer);
  ASSERT_TRUE(authenticate.is_object());
  EXPECT_TRUE(authenticate.dump().starts_with(R"({"protocol_version":1,"type":"auth.authenticate","request_id":")"));
  EXPECT_EQ(authenticate["payload"].dump(), R"({"access_token":"at-reg-200000001"})");
  EXPECT_FALSE(authenticate.contains("session_id"));
  peer->send(server_message("auth.success"));
  const Json registering = next_json(*peer);
  EXPECT_EQ(registering["type"], "device.register");
  EXPECT_EQ(registering["payload"].dump(),
            R"({"device_name":"Office PC","os_version":"Debian 12","client_version":"0.2.0"})");
  EXPECT_EQ(rig.service_->status().state, ServerState::Connecting);
  peer->send(server_message("device.registered", registered_payload(200000001)));

  const auto status = rig.wait_state(ServerState::Online);
  EXPECT_EQ(to_json(status).dump(), R"({"state":"online","address":"127.0.0.1:)" + std::to_string(rig.server_.port()) +
                                        R"(","problem":null,"retryAtMs":null})");
  // The server's ID replaced the local one once, and the pages heard of it once.
  EXPECT_EQ(rig.identity().remote_id.number(), 200000001u);
  EXPECT_EQ(rig.identity().source, device::RemoteIdSource::Server);
  EXPECT_EQ(rig.events("device://changed").size(), 1u);
  EXPECT_EQ(rig.remote_id_changes_.load(), 1);
  EXPECT_EQ(rig.events("server://status").back()["state"], "online");
}

TEST(Connection, AdoptsARemoteIdThatDeviceRegisteredChanges) {
  ServiceRig rig;
  rig.start();
  auto peer = rig.online(registered_payload(345678912));
  EXPECT_EQ(rig.identity().remote_id.number(), 345678912u);
  EXPECT_EQ(rig.events("device://changed").size(), 2u);  // the login's ID, then the registration's
}

TEST(Connection, SendsHeartbeatsAtTheClampedPeriod) {
  struct Case {
    std::uint64_t interval_ms;
    std::chrono::seconds period;
  };
  for (const Case c : {Case{0, 1s}, Case{120000, 60s}}) {
    ServiceRig rig;
    rig.start();
    auto peer = rig.online(registered_payload(200000001, c.interval_ms, 900000));
    for (int beat = 0; beat < 3; ++beat) {
      ASSERT_TRUE(rig.clock_->wait_for_sleeper(c.period)) << c.interval_ms;
      rig.clock_->advance(c.period - 1ms);
      EXPECT_TRUE(peer->receive(50ms) == std::nullopt);
      rig.clock_->advance(1ms);
      const Json beat_message = next_json(*peer);
      EXPECT_EQ(beat_message["type"], "device.heartbeat") << c.interval_ms;
      EXPECT_EQ(beat_message["payload"].dump(), "{}");
    }
  }
}

TEST(Connection, ReconnectsWhenTheServerFallsSilent) {
  ServiceRig rig;
  rig.start();
  auto peer = rig.online(registered_payload(200000001, 30000, 7500));
  ASSERT_TRUE(rig.clock_->wait_for_sleeper(7500ms));
  rig.clock_->advance(7500ms);
  const auto status = rig.wait_state(ServerState::Retrying);
  EXPECT_EQ(status.problem, ServerProblem::network);
  // The run had been online, so the back-off starts again at one second.
  EXPECT_EQ(status.retry_at_ms, rig.clock_->wall_ms() + 1000);
  EXPECT_TRUE(rig.logged("no message from the server for 7s; reconnecting"));
  ASSERT_TRUE(rig.clock_->wait_for_sleeper(1s));
  rig.clock_->advance(1s);
  EXPECT_TRUE(rig.online());
}

TEST(Connection, TakesAnyFrameForASignOfLife) {
  ServiceRig rig;
  rig.start();
  auto peer = rig.online(registered_payload(200000001, 60000, 5000));
  ASSERT_TRUE(rig.clock_->wait_for_sleeper(5s));
  for (int ping = 1; ping <= 3; ++ping) {
    rig.clock_->advance(ping == 1 ? 4s : 3s);  // a second before the silence would end the run
    peer->ping();
    ASSERT_TRUE(peer->wait_pongs(ping, 5s));
    // At the silence limit that the ping moved on, the run only looks again.
    rig.clock_->advance(1s);
    ASSERT_TRUE(rig.clock_->wait_for_sleeper(4s)) << ping;
  }
  rig.clock_->advance(3s);
  peer->send_binary("\x01");
  ASSERT_TRUE(rig.clock_->wait_for_sleeper(5s));  // a binary message counts as well
  EXPECT_EQ(rig.service_->status().state, ServerState::Online);
}

TEST(Connection, SkipsMalformedAndUnknownMessagesAndStaysOnline) {
  ServiceRig rig;
  rig.start();
  auto peer = rig.online(registered_payload(200000001, 1000, 900000));
  peer->send("hello");
  peer->send_binary("\x01\x02");
  peer->send(server_message("error", nullptr));
  peer->send(server_message("device.status"));
  peer->send(server_message("device.heartbeat"));
  peer->send(server_message("session.reject", Json{{"reason", "busy"}}, "nobody"));
  EXPECT_TRUE(rig.wait_log("malformed message from the server: syntax error at line 1 column 1"));
  EXPECT_TRUE(rig.wait_log("the server rejected a message\n"));
  EXPECT_TRUE(rig.wait_log("server message not handled yet kind=device.heartbeat"));
  EXPECT_TRUE(rig.wait_log("message for a session that is no longer running kind=session.reject"));
  EXPECT_FALSE(rig.logged("device.status"));
  ASSERT_TRUE(rig.clock_->wait_for_sleeper(1s));
  rig.clock_->advance(1s);
  EXPECT_EQ(next_json(*peer)["type"], "device.heartbeat");
  EXPECT_EQ(rig.service_->status().state, ServerState::Online);
}

TEST(Connection, StopEndsTheConnectionAndNeverConnectsAgain) {
  ServiceRig rig;
  rig.start();
  auto peer = rig.online();
  rig.service_->stop();
  EXPECT_TRUE(peer->wait_closed(5s));
  rig.service_->request_reconnect();
  EXPECT_FALSE(rig.server_.next_websocket(1s));
}

TEST(Connection, ReconnectsAfterAMessageOverTheLimit) {
  ServiceRig rig;
  rig.start();
  auto peer = rig.online();
  peer->send(server_message("device.status", Json{{"pad", std::string(131072, 'x')}}));
  const auto status = rig.wait_state(ServerState::Retrying);
  EXPECT_EQ(status.problem, ServerProblem::network);
}

TEST(Connection, EndsTheRunAsASignInRefusalSays) {
  struct Case {
    Json payload;
    ServerState state;
    std::optional<ServerProblem> problem;
    std::optional<std::int64_t> retry_in_ms;
    bool refreshes_next;
  };
  const std::vector<Case> cases = {
      {Json{{"code", "rate_limited"}, {"retry_after_ms", 1500}}, ServerState::Retrying, ServerProblem::rate_limited, 1500, false},
      {Json{{"code", "rate_limited"}}, ServerState::Retrying, ServerProblem::rate_limited, 1000, false},
      {Json{{"code", "rate_limited"}, {"retry_after_ms", kPastTheClockMs}}, ServerState::Retrying,
       ServerProblem::rate_limited, kLongestDelayMs, false},
      {Json{{"code", "device_blocked"}}, ServerState::Stopped, ServerProblem::blocked, std::nullopt, false},
      {Json{{"code", "token_revoked"}}, ServerState::Retrying, std::nullopt, 0, true},
      {Json{{"code", "token_expired"}}, ServerState::Retrying, std::nullopt, 0, true},
      {Json{{"code", "nope"}}, ServerState::Retrying, ServerProblem::rejected, 1000, false},
      {nullptr, ServerState::Retrying, ServerProblem::rejected, 1000, false},
  };
  for (const auto& c : cases) {
    ServiceRig rig;
    rig.start();
    auto peer = rig.server_.next_websocket(10s);
    ASSERT_TRUE(peer);
    peer->send(server_message("auth.required"));
    ASSERT_FALSE(next_json(*peer).is_null());
    peer->send(server_message("auth.failed", c.payload));
    const auto status = rig.status_after_online(0);
    EXPECT_EQ(status.state, c.state) << c.payload.dump();
    EXPECT_EQ(status.problem, c.problem) << c.payload.dump();
    const auto retry_in = status.retry_at_ms ? std::optional(*status.retry_at_ms - rig.clock_->wall_ms()) : std::nullopt;
    EXPECT_EQ(retry_in, c.retry_in_ms) << c.payload.dump();
    expect_sleeping(rig, retry_in, c.payload.dump());
    if (c.refreshes_next) {
      auto next = rig.server_.next_websocket(10s);
      EXPECT_TRUE(next);
      EXPECT_EQ(rig.desk_.refreshes(), 1);
    }
  }
}

TEST(Connection, EndsTheRunAsADisconnectSays) {
  struct Case {
    Json payload;
    ServerState state;
    std::optional<ServerProblem> problem;
    std::optional<std::int64_t> retry_in_ms;
    bool login_kept;
  };
  const std::vector<Case> cases = {
      {Json{{"reason", "blocked"}}, ServerState::Stopped, ServerProblem::blocked, std::nullopt, true},
      {Json{{"reason", "superseded"}}, ServerState::Stopped, ServerProblem::superseded, std::nullopt, true},
      {Json{{"reason", "deleted"}}, ServerState::Stopped, ServerProblem::deleted, std::nullopt, false},
      {Json{{"reason", "credentials_revoked"}}, ServerState::Retrying, std::nullopt, 0, true},
      {Json{{"reason", "maintenance"}, {"retry_after_ms", 5000}, {"reconnect", false}}, ServerState::Retrying,
       std::nullopt, 5000, true},
      {Json{{"reason", "maintenance"}, {"retry_after_ms", kPastTheClockMs}}, ServerState::Retrying, std::nullopt,
       kLongestDelayMs, true},
      {Json{{"reason", "Blocked"}}, ServerState::Retrying, std::nullopt, 1000, true},
      {"plain text", ServerState::Retrying, std::nullopt, 1000, true},
  };
  for (const auto& c : cases) {
    ServiceRig rig;
    rig.start();
    auto peer = rig.online();
    const std::size_t seen = rig.events("server://status").size();
    peer->send(server_message("device.disconnect", c.payload));
    const auto status = rig.status_after_online(seen);
    EXPECT_EQ(status.state, c.state) << c.payload.dump();
    EXPECT_EQ(status.problem, c.problem) << c.payload.dump();
    const auto retry_in = status.retry_at_ms ? std::optional(*status.retry_at_ms - rig.clock_->wall_ms()) : std::nullopt;
    EXPECT_EQ(retry_in, c.retry_in_ms) << c.payload.dump();
    expect_sleeping(rig, retry_in, c.payload.dump());
    EXPECT_EQ(rig.stored_login().has_value(), c.login_kept) << c.payload.dump();
    EXPECT_TRUE(peer->wait_closed(5s));
  }
}

TEST(Connection, BacksOffWhileTheServerRefusesConnections) {
  ServiceRig rig;
  rig.server_.stop();
  rig.start();
  for (std::int64_t expected : {1000, 2000, 4000, 8000, 16000, 30000, 30000}) {
    const auto status = rig.wait_status([&](const ServerStatus& s) {
      return s.state == ServerState::Retrying && s.retry_at_ms == rig.clock_->wall_ms() + expected;
    });
    ASSERT_EQ(status.retry_at_ms, rig.clock_->wall_ms() + expected);
    EXPECT_EQ(status.problem, ServerProblem::network);
    ASSERT_TRUE(rig.clock_->wait_for_sleeper(std::chrono::milliseconds(expected)));
    rig.clock_->advance(std::chrono::milliseconds(expected));
  }
}

TEST(Connection, TakesTheServersDelayTwiceInARowAndThenNoLessThanTheBackOff) {
  ServiceRig rig;
  rig.desk_.answer_refresh_with([] { return HttpAnswer::json(429, "{}"); });
  rig.desk_.answer_register_with([] {
    HttpAnswer limited = HttpAnswer::json(429, "{}");
    limited.headers.emplace_back("Retry-After", "0");
    return limited;
  });
  rig.start();
  // A rate limit of zero seconds is the server's own delay, used as it is twice; the third time
  // the back-off's first delay is longer.
  ASSERT_TRUE(rig.wait_until([&] { return rig.retry_delays().size() >= 3; }));
  EXPECT_EQ(rig.retry_delays(), (std::vector<std::int64_t>{0, 0, 1000}));
  ASSERT_TRUE(rig.clock_->wait_for_sleeper(1s));
  rig.clock_->advance(1s);
  ASSERT_TRUE(rig.wait_until([&] { return rig.retry_delays().size() >= 4; }));
  EXPECT_EQ(rig.retry_delays().back(), 2000);
  EXPECT_EQ(rig.service_->status().problem, ServerProblem::rate_limited);
}

TEST(Connection, CutsAConnectingRunOnRequestAndAnswersWaitingRequests) {
  ServiceRig rig;
  rig.start();
  auto silent = rig.server_.next_websocket(10s);  // says nothing: the run waits for auth.required
  ASSERT_TRUE(silent);
  ASSERT_TRUE(rig.clock_->wait_for_sleeper(10s));
  boost::asio::co_spawn(rig.app_.runtime(), [&]() -> boost::asio::awaitable<void> {
    auto result = co_await rig.service_->request_session(*device::RemoteId::from_number(123456789));
    rig.note(Json{{"request", result ? "channel" : "refused"},
                  {"end", result ? "" : std::string(result.error().kind == sessions::SessionRequestError::Kind::unreachable ? "unreachable" : "other")}});
  }, boost::asio::detached);
  ASSERT_TRUE(rig.clock_->wait_for_sleeper(15s));  // the request waits for its answer
  rig.service_->request_reconnect();
  auto next = rig.server_.next_websocket(10s);
  EXPECT_TRUE(next);
  EXPECT_TRUE(silent->wait_closed(5s));
  EXPECT_TRUE(rig.logged("reconnecting to the server on request"));
  EXPECT_TRUE(rig.wait_line([](const Json& line) { return line.value("end", "") == "unreachable"; }));
}

TEST(Connection, EndsTheSessionsAReconnectedServerNoLongerKnows) {
  ServiceRig rig;
  rig.start();
  auto peer = rig.online();
  for (const char* id : {"gone", "kept"})
    peer->send(server_message("session.incoming", Json{{"session_id", id}, {"initiator", {{"remote_id", "123456789"}}}}));
  auto gone = rig.next_incoming();
  auto kept = rig.next_incoming();
  ASSERT_TRUE(gone && kept);
  peer->drop();
  rig.wait_state(ServerState::Retrying);
  ASSERT_TRUE(rig.clock_->wait_for_sleeper(1s));
  rig.clock_->advance(1s);
  auto again = rig.online(registered_payload(200000001, 30000, 90000, Json::array({{{"session_id", "kept"}}})));
  auto message = rig.run_sync(gone->channel.recv());
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, signaling::SignalMessage(signaling::Ended{{signaling::SessionEndReason::Kind::connection_lost, std::nullopt}}));
  EXPECT_EQ(kept->channel.try_recv().item, std::nullopt);
  EXPECT_TRUE(rig.logged("sessions survived the reconnect"));
}

TEST(Connection, PushesAllowIncomingOnlyWhenItChangedAndRetriesOnceAfterA401) {
  ServiceRig rig;
  rig.start();
  auto peer = rig.online();
  EXPECT_EQ(rig.desk_.settings_pushes(), 1);
  peer->drop();
  rig.wait_state(ServerState::Retrying);
  ASSERT_TRUE(rig.clock_->wait_for_sleeper(1s));
  rig.clock_->advance(1s);
  peer = rig.online();
  EXPECT_EQ(rig.desk_.settings_pushes(), 1);  // unchanged: nothing sent again

  std::atomic<int> answers{0};
  rig.desk_.answer_settings_with([&] {
    return ++answers == 1 ? HttpAnswer::json(401, R"({"error":{"code":"invalid_token"}})") : HttpAnswer::json(200, "{}");
  });
  (*base::write(rig.state_->settings))->allow_incoming = false;
  rig.service_->request_incoming_setting_push();
  ASSERT_TRUE(rig.wait_until([&] { return rig.desk_.settings_pushes() == 3; }));
  ASSERT_TRUE(rig.wait_log("incoming-connection setting stored on the server allow_incoming=false"));
  EXPECT_EQ(rig.desk_.refreshes(), 1);
  EXPECT_EQ(rig.server_.requests().back().body, R"({"allow_incoming":false})");
  EXPECT_EQ(rig.service_->status().state, ServerState::Online);
}

TEST(Connection, StopsAtAServerWithoutVersionOne) {
  ServiceRig rig;
  rig.start();
  auto peer = rig.server_.next_websocket(10s);
  ASSERT_TRUE(peer);
  peer->send(server_message("auth.required", Json{{"supported_versions", {2, 3}}}));
  const auto status = rig.wait_state(ServerState::Stopped);
  EXPECT_EQ(status.problem, ServerProblem::rejected);
  EXPECT_EQ(peer->receive(100ms), std::nullopt);
  EXPECT_TRUE(rig.logged("the server does not support protocol v1"));
}

TEST(Connection, EndsAHandshakeThatGetsAnotherMessageAsTheDispatcherSays) {
  struct Case {
    std::string first;
    ServerState state;
    ServerProblem problem;
  };
  const std::vector<Case> cases = {
      {server_message("error", Json{{"code", "bad"}}), ServerState::Retrying, ServerProblem::rejected},
      {server_message("device.disconnect", Json{{"reason", "superseded"}}), ServerState::Stopped, ServerProblem::superseded},
  };
  for (const auto& c : cases) {
    ServiceRig rig;
    rig.start();
    auto peer = rig.server_.next_websocket(10s);
    ASSERT_TRUE(peer);
    peer->send(c.first);
    const auto status = rig.wait_state(c.state);
    EXPECT_EQ(status.problem, c.problem) << c.first;
  }
}

TEST(Connection, GivesAHandshakeReplyTenSecondsWhateverComesMeanwhile) {
  ServiceRig rig;
  rig.start();
  auto peer = rig.server_.next_websocket(10s);
  ASSERT_TRUE(peer);
  for (int second = 0; second < 9; ++second) {
    ASSERT_TRUE(rig.clock_->wait_for_sleeper(std::chrono::seconds(10 - second)));
    peer->ping();
    peer->send("not a message");
    rig.clock_->advance(1s);
  }
  ASSERT_TRUE(rig.clock_->wait_for_sleeper(1s));
  rig.clock_->advance(1s);
  const auto status = rig.wait_state(ServerState::Retrying);
  EXPECT_EQ(status.problem, ServerProblem::network);
  EXPECT_TRUE(rig.logged("the server did not answer in time"));
}

TEST(Connection, CountsARateLimitedUpgradeAsARateLimit) {
  ServiceRig rig;
  rig.server_.refuse_upgrades_with(429);
  rig.start();
  const auto status = rig.wait_state(ServerState::Retrying);
  EXPECT_EQ(status.problem, ServerProblem::rate_limited);
}

TEST(Connection, StopsAtAnAddressItCannotUseAndAsksNothingOfIt) {
  ServiceRig rig;
  (*base::write(rig.state_->settings))->server_url = "ftp://nowhere";
  rig.start();
  const auto status = rig.wait_state(ServerState::Stopped);
  EXPECT_EQ(status.problem, ServerProblem::invalid_address);
  auto renewal = rig.run_sync(rig.service_->request_new_remote_id());
  ASSERT_FALSE(renewal);
  EXPECT_EQ(renewal.error().key(), "newIdNeedsServer");
  auto servers = rig.run_sync(rig.service_->session_ice_servers("s"));
  ASSERT_FALSE(servers);
  EXPECT_EQ(servers.error(), "not signed in to the server");
  EXPECT_TRUE(rig.server_.requests().empty());
}

TEST(Connection, RegistersAnewForANewRemoteId) {
  ServiceRig rig;
  rig.start();
  auto peer = rig.online();
  ASSERT_TRUE(rig.run_sync(rig.service_->request_new_remote_id()));
  EXPECT_FALSE(rig.stored_login());
  auto next = rig.online(registered_payload(200000002));
  EXPECT_EQ(rig.desk_.registrations(), 2);
  EXPECT_EQ(rig.identity().remote_id.number(), 200000002u);
  EXPECT_EQ(rig.events("device://changed").size(), 2u);
}

TEST(Connection, AsksForIceServersAgainOnceAfterA401) {
  for (int refusals : {1, 2}) {
    ServiceRig rig;
    std::atomic<int> asked{0};
    rig.desk_.answer_ice_servers_with([&] {
      return ++asked <= refusals ? HttpAnswer::json(401, R"({"error":{"code":"invalid_token"}})")
                                 : HttpAnswer::json(200, R"({"ice_servers":[{"urls":["stun:s"]}],"expires_in":600})");
    });
    rig.start();
    auto peer = rig.online();
    auto servers = rig.run_sync(rig.service_->session_ice_servers("s-1"));
    if (refusals == 1) {
      ASSERT_TRUE(servers) << servers.error();
      ASSERT_EQ(servers->size(), 1u);
      EXPECT_EQ(servers->front().urls, std::vector<std::string>{"stun:s"});
      EXPECT_EQ(rig.desk_.refreshes(), 1);
    } else {
      ASSERT_FALSE(servers);
      EXPECT_EQ(servers.error(), "rejected: invalid_token");
    }
    EXPECT_EQ(asked.load(), 2);
  }
}

}  // namespace
}  // namespace ovindra::server
