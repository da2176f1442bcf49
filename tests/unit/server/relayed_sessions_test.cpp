#include <gtest/gtest.h>

#include <future>

#include "service_rig.hpp"
#include "session/session_manager.hpp"
#include "session/viewer/connect.hpp"

namespace ovindra::server {
namespace {

using namespace signaling;
using testing::next_json;
using testing::registered_payload;
using testing::server_message;

const Json kIceServers = Json{{"ice_servers", Json::array({{{"urls", {"turn:127.0.0.1:3478"}}, {"username", "9:v"}, {"credential", "c"}}})}};

// Asks for a session as the viewer does, while the test answers as the server.
std::future<sessions::RequestResult> ask(ServiceRig& rig, std::uint32_t target) {
  return std::async(std::launch::async,
                    [&rig, target] { return rig.run_sync(rig.service_->request_session(*device::RemoteId::from_number(target))); });
}

std::optional<SignalMessage> receive(ServiceRig& rig, SignalChannel& channel) { return rig.run_sync(channel.recv()); }

void send(ServiceRig& rig, SignalChannel& channel, SignalMessage message) {
  EXPECT_TRUE(rig.run_sync(channel.send(std::move(message))));
}

// The channel of a session this computer asked for, opened as "s-1".
SignalChannel viewer_session(ServiceRig& rig, testing::WsPeer& server) {
  auto asked = ask(rig, 987654321);
  const Json request = next_json(server);
  EXPECT_EQ(request["type"], "session.request");
  EXPECT_EQ(request["payload"].dump(), R"({"remote_id":"987654321"})");
  server.send(server_message("session.created", Json{{"session_id", "s-1"}}, std::nullopt, request["request_id"].get<std::string>()));
  auto result = asked.get();
  EXPECT_TRUE(result);
  return std::move(*result);
}

TEST(RelayedSession, CarriesTheViewersSessionToItsEnd) {
  ServiceRig rig;
  rig.start();
  auto server = rig.online();
  SignalChannel channel = viewer_session(rig, *server);
  EXPECT_EQ(channel.label(), "s-1");

  server->send(server_message("session.accept",
                              Json{{"target", {{"remote_id", "987654321"}, {"device_name", "Host"}}}, {"ice_servers", kIceServers}},
                              "s-1"));
  auto servers = receive(rig, channel);
  ASSERT_TRUE(servers && std::holds_alternative<IceServers>(servers->body));
  EXPECT_EQ(std::get<IceServers>(servers->body).servers.at(0).credential, "c");
  EXPECT_EQ(receive(rig, channel), SignalMessage(Accept{*device::RemoteId::from_number(987654321), "Host"}));

  server->send(server_message("session.offer", Json{{"sdp", "v=0 offer"}}, "s-1"));
  EXPECT_EQ(receive(rig, channel), SignalMessage(Offer{"v=0 offer"}));
  send(rig, channel, Answer{"v=0 answer"});
  send(rig, channel, Candidate{{"candidate:2 1 udp 1 192.0.2.1 4000 typ relay", "0", 0, std::nullopt}});
  send(rig, channel, Connected{ConnectionType::relay});
  const Json answer = next_json(*server);
  EXPECT_EQ(answer["type"], "session.answer");
  EXPECT_EQ(answer["session_id"], "s-1");
  EXPECT_EQ(answer["payload"].dump(), R"({"sdp":"v=0 answer"})");
  EXPECT_EQ(next_json(*server)["payload"].dump(),
            R"({"candidate":"candidate:2 1 udp 1 192.0.2.1 4000 typ relay","sdp_mid":"0","sdp_m_line_index":0})");
  EXPECT_EQ(next_json(*server)["payload"].dump(), R"({"connection_type":"relay"})");

  server->send(server_message("session.ended", Json{{"reason", "peer_disconnected"}, {"ended_by", "target"}}, "s-1"));
  EXPECT_EQ(receive(rig, channel), SignalMessage(Ended{{SessionEndReason::Kind::connection_lost, std::nullopt}}));
  EXPECT_EQ(receive(rig, channel), std::nullopt);
}

TEST(RelayedSession, CarriesTheHostsSide) {
  ServiceRig rig;
  rig.start();
  auto server = rig.online();
  server->send(server_message("session.incoming", Json{{"session_id", "h-1"},
                                                       {"initiator", {{"remote_id", "987654321"}, {"device_name", "Viewer"}}},
                                                       {"accept_timeout_ms", 45000}}));
  auto request = rig.next_incoming();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->remote_id, device::RemoteId::from_number(987654321));
  EXPECT_EQ(request->name, "Viewer");
  EXPECT_EQ(request->accept_timeout, 45s);
  SignalChannel& channel = request->channel;

  send(rig, channel, Accept{*device::RemoteId::from_number(200000001), "Office PC"});
  const Json accept = next_json(*server);
  EXPECT_EQ(accept["type"], "session.accept");
  EXPECT_EQ(accept["session_id"], "h-1");
  EXPECT_EQ(accept["payload"].dump(), "{}");
  server->send(server_message("session.accept", Json{{"ice_servers", kIceServers}}, "h-1"));
  auto servers = receive(rig, channel);
  ASSERT_TRUE(servers && std::holds_alternative<IceServers>(servers->body));

  send(rig, channel, Offer{"v=0 host"});
  send(rig, channel, Candidate{{"candidate:1 1 udp 2 10.0.0.2 5000 typ host", "0", 0, "uf"}});
  send(rig, channel, CandidatesDone{});
  for (const char* type : {"session.offer", "session.ice_candidate", "session.ice_complete"}) {
    const Json message = next_json(*server);
    EXPECT_EQ(message["type"], type);
    EXPECT_EQ(message["session_id"], "h-1");
  }
  server->send(server_message("session.ice_candidate", Json{{"candidate", "candidate:3"}, {"sdp_mid", "0"}}, "h-1"));
  EXPECT_EQ(receive(rig, channel), SignalMessage(Candidate{{"candidate:3", "0", std::nullopt, std::nullopt}}));
}

TEST(RelayedSession, GivesAnUnansweredRequestUpAfterFifteenSeconds) {
  ServiceRig rig;
  rig.start();
  auto server = rig.online();
  auto asked = ask(rig, 987654321);
  ASSERT_EQ(next_json(*server)["type"], "session.request");
  ASSERT_TRUE(rig.clock_->wait_for_sleeper(15s));
  rig.clock_->advance(15s);
  auto result = asked.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().end_reason(), (SessionEndReason{SessionEndReason::Kind::unreachable, std::nullopt}));
  EXPECT_TRUE(rig.logged("the server did not answer the session request in time"));
}

TEST(RelayedSession, EndsTheSessionAServerOpensAfterTheViewerGaveUpAsking) {
  ServiceRig rig;
  auto sessions = std::make_shared<session::SessionManager>(rig.app_);
  rig.app_.state().manage(sessions);
  rig.start();
  auto server = rig.online();
  auto started = session::viewer::connect(rig.app_, "987654321");
  ASSERT_TRUE(started) << started.error().text();
  const Json request = next_json(*server);
  ASSERT_EQ(request["type"], "session.request");

  ASSERT_TRUE(sessions->send_command(started->id, session::command::End{}));
  ASSERT_TRUE(rig.wait_until([&] { return (*sessions->snapshot())->phase == session::SessionPhase::ended; }));
  server->send(server_message("session.created", Json{{"session_id", "s-late"}}, std::nullopt,
                              request["request_id"].get<std::string>()));
  const Json end = next_json(*server);
  ASSERT_TRUE(end.is_object()) << "nothing was sent";
  EXPECT_EQ(end["type"], "session.end");
  EXPECT_EQ(end["session_id"], "s-late");
  EXPECT_EQ(end["payload"].dump(), R"({"reason":"user_ended"})");
  EXPECT_TRUE(rig.wait_log("request no longer wanted; cancelling session=s-late"));
}

TEST(RelayedSession, OutlivesARestartOfTheServerOnlyWhenTheServerStillKnowsIt) {
  for (bool listed : {true, false}) {
    ServiceRig rig;
    rig.start();
    auto server = rig.online();
    SignalChannel channel = viewer_session(rig, *server);

    rig.server_.stop();
    EXPECT_EQ(rig.wait_state(ServerState::Retrying).problem, ServerProblem::network);
    rig.server_.start();
    ASSERT_TRUE(rig.clock_->wait_for_sleeper(1s));
    rig.clock_->advance(1s);
    const Json active = listed ? Json::array({{{"session_id", "s-1"}, {"role", "initiator"}, {"state", "negotiating"}}}) : Json::array();
    server = rig.online(registered_payload(200000001, 30000, 90000, active));
    EXPECT_EQ(rig.desk_.registrations(), 1);  // the stored login signed in again

    if (listed) {
      server->send(server_message("session.offer", Json{{"sdp", "after the restart"}}, "s-1"));
      EXPECT_EQ(receive(rig, channel), SignalMessage(Offer{"after the restart"}));
    } else {
      EXPECT_EQ(receive(rig, channel), SignalMessage(Ended{{SessionEndReason::Kind::connection_lost, std::nullopt}}));
      EXPECT_EQ(receive(rig, channel), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace ovindra::server
