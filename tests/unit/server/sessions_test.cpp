#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "run_sync.hpp"
#include "server/sessions/server_sessions.hpp"
#include "server/sessions/session_messages.hpp"
#include "support/manual_clock.hpp"
#include "support/rendezvous_script.hpp"
#include "support/started_log.hpp"

namespace ovindra::server::sessions {
namespace {

using namespace std::chrono_literals;
using namespace signaling;
using testing::Json;
using K = SessionEndReason::Kind;

messages::Incoming incoming(const std::string& type, const Json& payload = Json::object(),
                            std::optional<std::string> session_id = std::nullopt,
                            std::optional<std::string> request_id = std::nullopt) {
  return *messages::Incoming::parse(testing::server_message(type, payload, session_id, request_id));
}

SignalMessage ended(K kind, std::optional<std::string> text = std::nullopt) { return Ended{{kind, std::move(text)}}; }

const Json kIceList = Json{{"ice_servers", Json::array({{{"urls", {"turn:t"}}, {"username", "5:u"}}})}};

// The registry on a context of the test's own; what it queues for the server is read back.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { testing::started_log_folder(); }

  // Every message on the server outgoing queue so far, parsed.
  std::vector<Json> for_server() {
    run_.context().restart();
    run_.context().poll();
    std::vector<Json> out;
    for (;;) {
      auto taken = made_.outgoing.try_pop();
      if (!taken.item) return out;
      out.push_back(Json::parse(*taken.item));
    }
  }

  // The next message of a channel, if one is queued.
  static std::optional<SignalMessage> queued(SignalChannel& channel) { return channel.try_recv().item; }

  std::vector<SignalMessage> drain(SignalChannel& channel) {
    std::vector<SignalMessage> out;
    while (auto message = queued(channel)) out.push_back(std::move(*message));
    return out;
  }

  void send(SignalChannel& channel, SignalMessage message) { EXPECT_TRUE(run_(channel.send(std::move(message)))); }

  SignalChannel incoming_session(const std::string& id) {
    auto request = sessions().handle_message(
        incoming("session.incoming", Json{{"session_id", id}, {"initiator", {{"remote_id", "123 456 789"}}}}));
    EXPECT_TRUE(request);
    return std::move(request->channel);
  }

  ServerSessions& sessions() { return *made_.sessions; }

  testing::SyncRunner run_;
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  ServerSessions::Made made_ = ServerSessions::make(run_.context().get_executor(), clock_);
};

TEST_F(Registry, RequestsASessionAndHandsTheCreatedChannelToTheViewer) {
  std::optional<RequestResult> result;
  boost::asio::co_spawn(run_.context(), [&]() -> boost::asio::awaitable<void> {
    result.emplace(co_await sessions().request_session(*device::RemoteId::from_number(123456789)));
  }, boost::asio::detached);
  const auto sent = for_server();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["type"], "session.request");
  EXPECT_EQ(sent[0]["payload"].dump(), R"({"remote_id":"123456789"})");
  EXPECT_FALSE(sent[0].contains("session_id"));

  sessions().handle_message(incoming("session.created", Json{{"session_id", "s-1"}}, std::nullopt,
                                     sent[0]["request_id"].get<std::string>()));
  for_server();
  ASSERT_TRUE(result && *result);
  SignalChannel channel = std::move(**result);
  EXPECT_EQ(channel.label(), "s-1");
  EXPECT_FALSE(channel.peer());

  // The server's accept gives the ICE servers first, then the host.
  sessions().handle_message(incoming(
      "session.accept", Json{{"target", {{"remote_id", "987654321"}, {"device_name", "Host\x01PC"}}}, {"ice_servers", kIceList}},
      "s-1"));
  const auto delivered = drain(channel);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(std::get<IceServers>(delivered[0].body).servers.at(0).username, "5:u");
  EXPECT_EQ(delivered[1], SignalMessage(Accept{*device::RemoteId::from_number(987654321), "HostPC"}));

  // What the viewer sends goes to the server under the session's id.
  send(channel, Answer{"v=0"});
  send(channel, Connected{ConnectionType::relay});
  const auto relayed = for_server();
  ASSERT_EQ(relayed.size(), 2u);
  EXPECT_EQ(relayed[0]["type"], "session.answer");
  EXPECT_EQ(relayed[0]["session_id"], "s-1");
  EXPECT_EQ(relayed[0]["payload"].dump(), R"({"sdp":"v=0"})");
  EXPECT_EQ(relayed[1]["payload"].dump(), R"({"connection_type":"relay"})");
}

TEST_F(Registry, TurnsRefusalsOfARequestIntoTheirErrors) {
  struct Case {
    std::string type;
    Json payload;
    SessionRequestError::Kind kind;
    SessionEndReason end;
  };
  using E = SessionRequestError::Kind;
  const std::vector<Case> cases = {
      {"session.error", Json{{"code", "target_unavailable"}}, E::offline, {K::offline, std::nullopt}},
      {"session.error", Json{{"code", "target_busy"}}, E::busy, {K::busy, std::nullopt}},
      {"permission.denied", Json{{"code", "incoming_disabled"}}, E::incoming_disabled, {K::incoming_disabled, std::nullopt}},
      {"session.error", Json{{"code", "too_many_sessions"}}, E::too_many_sessions, {K::too_many_sessions, std::nullopt}},
      {"session.error", Json{{"code", "rate_limited"}, {"retry_after_ms", 9}}, E::rate_limited, {K::rate_limited, std::nullopt}},
      {"session.error", Json{{"code", "target_unreachable"}}, E::other,
       {K::error, "the server refused the request: target_unreachable"}},
      {"session.error", "garbled", E::other, {K::error, "the server refused the request: unknown"}},
  };
  for (const auto& c : cases) {
    std::optional<RequestResult> result;
    boost::asio::co_spawn(run_.context(), [&]() -> boost::asio::awaitable<void> {
      result.emplace(co_await sessions().request_session(*device::RemoteId::from_number(123456789)));
    }, boost::asio::detached);
    const auto sent = for_server();
    sessions().handle_message(incoming(c.type, c.payload, std::nullopt, sent.at(0)["request_id"].get<std::string>()));
    for_server();
    ASSERT_TRUE(result && !*result) << c.payload.dump();
    EXPECT_EQ(result->error().kind, c.kind) << c.payload.dump();
    EXPECT_EQ(result->error().end_reason(), c.end) << c.payload.dump();
  }
}

TEST_F(Registry, AnswersUnreachableAfterFifteenSecondsOrWhenTheRunEnds) {
  std::vector<RequestResult> results;
  for (int i = 0; i < 2; ++i) {
    boost::asio::co_spawn(run_.context(), [&]() -> boost::asio::awaitable<void> {
      results.push_back(co_await sessions().request_session(*device::RemoteId::from_number(123456789)));
    }, boost::asio::detached);
  }
  const auto sent = for_server();
  clock_->advance(15s - 1ms);
  for_server();
  EXPECT_TRUE(results.empty());
  clock_->advance(1ms);
  for_server();
  ASSERT_EQ(results.size(), 2u);
  for (const auto& result : results) EXPECT_EQ(result.error().kind, SessionRequestError::Kind::unreachable);

  // A request that the run's end answers; a late answer to it finds nobody.
  std::optional<RequestResult> last;
  boost::asio::co_spawn(run_.context(), [&]() -> boost::asio::awaitable<void> {
    last.emplace(co_await sessions().request_session(*device::RemoteId::from_number(123456789)));
  }, boost::asio::detached);
  const auto request_id = for_server().at(0)["request_id"].get<std::string>();
  sessions().fail_pending_requests();
  for_server();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->error().kind, SessionRequestError::Kind::unreachable);
  sessions().handle_message(incoming("session.created", Json{{"session_id", "late"}}, std::nullopt, request_id));
  EXPECT_TRUE(for_server().empty());
  EXPECT_NE(testing::log_text().find("session.created for an unknown request"), std::string::npos);
}

TEST_F(Registry, EndsASessionCreatedForARequestNobodyWaitsFor) {
  // The viewer gave up long before the answer, or the answer came while it was giving up.
  for (const bool answered_while_giving_up : {false, true}) {
    boost::asio::cancellation_signal give_up;
    auto asking = [&]() -> boost::asio::awaitable<void> {
      (void)co_await sessions().request_session(*device::RemoteId::from_number(123456789));
    };
    boost::asio::co_spawn(run_.context(), asking, boost::asio::bind_cancellation_slot(give_up.slot(), boost::asio::detached));
    const auto request_id = for_server().at(0)["request_id"].get<std::string>();
    give_up.emit(boost::asio::cancellation_type::terminal);
    if (!answered_while_giving_up) for_server();
    sessions().handle_message(incoming("session.created", Json{{"session_id", "unwanted"}}, std::nullopt, request_id));
    const auto sent = for_server();
    ASSERT_EQ(sent.size(), 1u) << answered_while_giving_up;
    EXPECT_EQ(sent[0]["type"], "session.end");
    EXPECT_EQ(sent[0]["session_id"], "unwanted");
    EXPECT_EQ(sent[0]["payload"].dump(), R"({"reason":"user_ended"})");
  }
}

TEST_F(Registry, AnnouncesANewIncomingSessionOnceWithTheInitiatorCleaned) {
  struct Case {
    Json timeout;
    std::chrono::milliseconds expected;
  };
  const std::vector<Case> cases = {{nullptr, 30s}, {120000, 120s}, {120001, 120s}, {500000, 120s}, {45000, 45s}, {0, 0ms}};
  int n = 0;
  for (const auto& c : cases) {
    Json payload{{"session_id", "in-" + std::to_string(++n)},
                 {"initiator", {{"remote_id", "012345678"}, {"device_name", "  Viewer\u0007 "}}}};
    if (!c.timeout.is_null()) payload["accept_timeout_ms"] = c.timeout;
    auto request = sessions().handle_message(incoming("session.incoming", payload));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->accept_timeout, c.expected) << c.timeout.dump();
    EXPECT_FALSE(request->remote_id);
    EXPECT_EQ(request->name, "Viewer");
    EXPECT_EQ(request->channel.label(), "in-" + std::to_string(n));
  }
  // The same announcement again yields nothing and leaves the first alone.
  EXPECT_FALSE(sessions().handle_message(
      incoming("session.incoming", Json{{"session_id", "in-1"}, {"initiator", {{"remote_id", "123456789"}}}})));
  EXPECT_FALSE(sessions().handle_message(incoming("session.incoming", Json{{"session_id", "no initiator"}})));
}

TEST_F(Registry, GivesAHostedSessionTheIceServersOnlyAndRelaysItsSide) {
  SignalChannel channel = incoming_session("h-1");
  sessions().handle_message(incoming("session.accept", Json{{"ice_servers", kIceList}}, "h-1"));
  const auto delivered = drain(channel);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<IceServers>(delivered[0].body));

  send(channel, Accept{*device::RemoteId::from_number(111222333), "Here"});
  send(channel, Offer{"v=0"});
  send(channel, Candidate{{"candidate:1 1 udp 2 10.0.0.1 5000 typ host", "0", 0, "uf"}});
  send(channel, Candidate{{" \t", std::nullopt, std::nullopt, std::nullopt}});
  send(channel, CandidatesDone{});
  send(channel, Reject{RejectReason::timeout});
  send(channel, Reject{RejectReason::incompatible});
  send(channel, Reject{RejectReason::busy});
  send(channel, Bye{ByeReason::error});
  send(channel, Hello{1, *device::RemoteId::from_number(111222333), "Here", std::nullopt, "0.2.0"});
  const auto sent = for_server();
  std::vector<std::string> payloads;
  for (const auto& message : sent) payloads.push_back(message["type"].get<std::string>() + " " + message["payload"].dump());
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          "session.accept {}",
                          R"(session.offer {"sdp":"v=0"})",
                          R"(session.ice_candidate {"candidate":"candidate:1 1 udp 2 10.0.0.1 5000 typ host","sdp_mid":"0","sdp_m_line_index":0,"username_fragment":"uf"})",
                          "session.ice_complete {}",
                          R"(session.reject {"reason":"rejected"})",
                          R"(session.reject {"reason":"busy"})",
                          R"(session.end {"reason":"connection_failed"})",
                      }));
}

TEST_F(Registry, MapsTheServersEndOfASession) {
  struct Case {
    std::string reason;
    Json ended_by;
    bool hosted;
    SignalMessage delivered;
  };
  const std::vector<Case> cases = {
      {"busy", nullptr, false, Reject{RejectReason::busy}},
      {"rejected", "target", false, Reject{RejectReason::declined}},
      {"accept_timeout", nullptr, false, Reject{RejectReason::timeout}},
      {"user_ended", "initiator", false, ended(K::local_ended)},
      {"user_ended", "initiator", true, Bye{ByeReason::ended}},
      {"cancelled", "target", true, ended(K::local_ended)},
      {"cancelled", nullptr, true, Bye{ByeReason::ended}},
      {"connection_failed", nullptr, false, Bye{ByeReason::error}},
      {"max_duration", nullptr, true, ended(K::terminated)},
      {"admin_terminated", nullptr, false, ended(K::terminated)},
      {"peer_disconnected", nullptr, false, ended(K::connection_lost)},
      {"target_unreachable", nullptr, false, ended(K::offline)},
      {"negotiation_timeout", nullptr, true, ended(K::no_direct_path)},
      {"", nullptr, false, ended(K::error, "the server ended the session ()")},
      {"solar_flare", nullptr, false, ended(K::error, "the server ended the session (solar_flare)")},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "e-" + std::to_string(++n);
    SignalChannel channel = c.hosted ? incoming_session(id) : sessions().open_channel(id, false);
    Json payload{{"reason", c.reason}};
    if (!c.ended_by.is_null()) payload["ended_by"] = c.ended_by;
    sessions().handle_message(incoming("session.ended", payload, id));
    EXPECT_EQ(drain(channel), std::vector<SignalMessage>{c.delivered}) << c.reason << " " << c.ended_by.dump();
    // The entry is gone: the channel ends once its queue is read.
    EXPECT_TRUE(channel.try_recv().ended) << c.reason;
  }
}

TEST_F(Registry, EndsOrKeepsSessionsAsTheServersMessagesSay) {
  SignalChannel malformed = sessions().open_channel("m", false);
  sessions().handle_message(incoming("session.accept", Json{{"ice_servers", {{"ice_servers", {{{"urls", "turn:x"}}}}}}}, "m"));
  auto end = drain(malformed);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(std::get<Ended>(end[0].body).reason.message,
            "malformed session.accept: payload.ice_servers.ice_servers[0].urls: expected an array");

  SignalChannel invalid_id = sessions().open_channel("i", false);
  sessions().handle_message(incoming("session.accept", Json{{"target", {{"remote_id", "12"}}}, {"ice_servers", Json::object()}}, "i"));
  EXPECT_EQ(drain(invalid_id).back(), ended(K::error, "the server sent an invalid Remote ID"));

  SignalChannel refused = sessions().open_channel("r", false);
  sessions().handle_message(incoming("session.error", Json{{"code", "invalid_sdp"}}, "r"));
  EXPECT_EQ(drain(refused), std::vector<SignalMessage>{ended(K::error, "the server refused the video connection description")});
  SignalChannel lost = sessions().open_channel("l", false);
  sessions().handle_message(incoming("session.error", Json{{"code", "session_not_found"}}, "l"));
  EXPECT_EQ(drain(lost), std::vector<SignalMessage>{ended(K::connection_lost)});

  // Unreadable offers and candidates are dropped, and the session goes on.
  SignalChannel going_on = sessions().open_channel("g", false);
  sessions().handle_message(incoming("session.offer", Json{{"sdp", 5}}, "g"));
  sessions().handle_message(incoming("session.ice_candidate", Json{{"candidate", "c"}, {"sdp_m_line_index", -1}}, "g"));
  sessions().handle_message(incoming("session.end", Json{{"reason", "user_ended"}}, "g"));
  sessions().handle_message(incoming("session.connected", Json{{"x", 1}}, "g"));
  sessions().handle_message(incoming("session.error", Json{{"code", "other"}}, "g"));
  sessions().handle_message(incoming("session.offer", Json{{"sdp", "v=0"}}, "g"));
  sessions().handle_message(incoming("session.ice_complete", Json::object(), "g"));
  EXPECT_EQ(drain(going_on), (std::vector<SignalMessage>{Offer{"v=0"}, CandidatesDone{}}));
}

TEST_F(Registry, DropsTheSixtyFifthMessageAndKeepsTheSession) {
  SignalChannel channel = sessions().open_channel("full", false);
  for (int i = 0; i < 65; ++i)
    sessions().handle_message(incoming("session.offer", Json{{"sdp", std::to_string(i)}}, "full"));
  const auto delivered = drain(channel);
  ASSERT_EQ(delivered.size(), 64u);
  EXPECT_EQ(delivered.back(), SignalMessage(Offer{"63"}));
  EXPECT_NE(testing::log_text().find("session queue full; message dropped kind=offer"), std::string::npos);
  sessions().handle_message(incoming("session.offer", Json{{"sdp", "again"}}, "full"));
  EXPECT_EQ(drain(channel), std::vector<SignalMessage>{Offer{"again"}});
}

TEST_F(Registry, EndsEverySessionAReconciliationDoesNotList) {
  SignalChannel one = sessions().open_channel("one", false);
  SignalChannel two = incoming_session("two");
  sessions().reconcile({"two"});
  EXPECT_EQ(drain(one), std::vector<SignalMessage>{ended(K::connection_lost)});
  EXPECT_TRUE(one.try_recv().ended);
  EXPECT_TRUE(drain(two).empty());
  sessions().reconcile({});
  EXPECT_EQ(drain(two), std::vector<SignalMessage>{ended(K::connection_lost)});
}

}  // namespace
}  // namespace ovindra::server::sessions
