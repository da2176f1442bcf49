#include "session/viewer/connect.hpp"

#include <gtest/gtest.h>

#include "unit/session/viewer/viewer_fixture.hpp"

namespace ovindra::session::viewer {
namespace {

using Kind = SessionRequestError::Kind;
constexpr std::uint32_t kHostId = 444555666;

class ViewerConnect : public ViewerFixture {
 protected:
  // Registers the session as connect_to_device does and starts its connect task.
  void begin(SessionTarget target) {
    const bool by_id = std::holds_alternative<device::RemoteId>(target);
    SessionPeer peer;
    if (by_id) {
      peer.remote_id = std::get<device::RemoteId>(target);
    } else {
      peer.address = address_text(std::get<boost::asio::ip::tcp::endpoint>(target));
    }
    session_ = start_viewer(by_id && !services_->online ? SessionPhase::resolving : SessionPhase::connecting, peer);
    boost::asio::co_spawn(io_,
                          run_connect(app_, std::move(target), session_.id, std::move(*viewer_commands_), services_,
                                      clock_),
                          boost::asio::detached);
    settle();
  }
  void begin_by_id() { begin(*device::RemoteId::from_number(kHostId)); }

  // A LAN channel to a host at 192.0.2.10, whose ends the test keeps.
  signaling::SignalChannel lan_channel() {
    auto [channel, host] = ScriptedHost::make(io_.get_executor(), endpoint("192.0.2.10", 47800));
    host_.emplace(std::move(host));
    return std::move(channel);
  }
  signaling::SignalChannel server_channel() {
    auto [channel, host] = ScriptedHost::make(io_.get_executor(), std::nullopt);
    host_.emplace(std::move(host));
    return std::move(channel);
  }
  static LanPeer found_peer() {
    return {.remote_id = *device::RemoteId::from_number(kHostId),
            .name = "Desk",
            .addresses = {endpoint("192.0.2.10", 47800), endpoint("198.51.100.4", 47800)}};
  }

  // The phases and via-server flags that were published, in order, without repeats.
  std::vector<std::pair<std::string, bool>> road() {
    std::vector<std::pair<std::string, bool>> steps;
    for (const auto& change : changes()) {
      std::pair<std::string, bool> step{change["phase"], change["viaServer"]};
      if (steps.empty() || steps.back() != step) steps.push_back(step);
    }
    return steps;
  }

  SessionSnapshot session_;
  std::optional<ScriptedHost> host_;
};

TEST_F(ViewerConnect, TheServersRefusalsEndTheSessionWithTheirReasons) {
  services_->online = true;
  const std::pair<SessionRequestError, SessionEndReason> cases[] = {
      {{Kind::busy, {}}, end_reason(EndKind::busy)},
      {{Kind::incoming_disabled, {}}, end_reason(EndKind::incoming_disabled)},
      {{Kind::too_many_sessions, {}}, end_reason(EndKind::too_many_sessions)},
      {{Kind::rate_limited, {}}, end_reason(EndKind::rate_limited)},
      {{Kind::unreachable, {}}, end_reason(EndKind::unreachable)},
      {{Kind::other, "target_unreachable"}, error_end("the server refused the request: target_unreachable")},
  };
  for (const auto& [refusal, expected] : cases) {
    begin_by_id();
    EXPECT_EQ(current().phase, SessionPhase::connecting);
    EXPECT_TRUE(current().via_server);
    EXPECT_EQ(services_->requested, device::RemoteId::from_number(kHostId));
    services_->session.answer(unexpected(refusal));
    settle();
    EXPECT_EQ(end(), expected) << end_log_form(expected);
    EXPECT_FALSE(services_->looked_up);
  }
  // The oldest entry, busy, is recorded as rejected.
  EXPECT_EQ(history().back().outcome, storage::history::HistoryOutcome::Rejected);
}

TEST_F(ViewerConnect, AServerSessionGoesStraightToTheLoopWithoutAHello) {
  services_->online = true;
  begin_by_id();
  services_->session.answer(server_channel());
  settle();
  EXPECT_EQ(current().phase, SessionPhase::awaiting_approval);
  EXPECT_TRUE(current().via_server);
  EXPECT_TRUE(host_->heard().empty());
  EXPECT_FALSE(services_->looked_up);
  EXPECT_NE(testing::log_text().find("session request accepted by the server"), std::string::npos);
}

TEST_F(ViewerConnect, AfterTheOfflineRefusalTheLanIsTriedAndNobodyThereMeansOffline) {
  services_->online = true;
  const SessionEndReason lookups[] = {end_reason(EndKind::not_found), end_reason(EndKind::discovery_unavailable)};
  for (const auto& lookup : lookups) {
    begin_by_id();
    services_->session.answer(unexpected(SessionRequestError{Kind::offline, {}}));
    settle();
    EXPECT_EQ(current().phase, SessionPhase::resolving);
    EXPECT_FALSE(current().via_server);
    services_->lookup.answer(unexpected(lookup));
    settle();
    EXPECT_EQ(end(), end_reason(EndKind::offline));
  }

  // Found, but nothing accepts the connection: unreachable all the same.
  begin_by_id();
  services_->session.answer(unexpected(SessionRequestError{Kind::offline, {}}));
  services_->lookup.answer(found_peer());
  settle();
  services_->connection.answer(unexpected(base::AppError::platform("timed out")));
  settle();
  EXPECT_EQ(end(), end_reason(EndKind::unreachable));
  EXPECT_NE(testing::log_text().find("the device could not be reached: platform error: timed out"), std::string::npos);

  // Found and reached: the session goes on over the LAN.
  begin_by_id();
  services_->session.answer(unexpected(SessionRequestError{Kind::offline, {}}));
  services_->lookup.answer(found_peer());
  settle();
  services_->connection.answer(lan_channel());
  settle();
  EXPECT_EQ(current().phase, SessionPhase::awaiting_approval);
  EXPECT_FALSE(current().via_server);
  const auto steps = road();
  const std::vector<std::pair<std::string, bool>> expected = {
      {"connecting", false}, {"connecting", true}, {"resolving", false}, {"connecting", false},
      {"awaitingApproval", false}};
  EXPECT_EQ(std::vector(steps.end() - static_cast<long>(expected.size()), steps.end()), expected);
  EXPECT_EQ(host_->heard().size(), 1u);  // the hello
}

TEST_F(ViewerConnect, WithoutTheServerALookUpKeepsItsLanMeanings) {
  const std::pair<SessionEndReason, SessionEndReason> cases[] = {
      {end_reason(EndKind::not_found), end_reason(EndKind::not_found)},
      {end_reason(EndKind::discovery_unavailable), end_reason(EndKind::discovery_unavailable)},
      {error_end("local network discovery: no interface"), error_end("local network discovery: no interface")},
      {error_end("discovery stopped: pool gone"), error_end("discovery stopped: pool gone")},
  };
  for (const auto& [lookup, expected] : cases) {
    begin_by_id();
    EXPECT_EQ(current().phase, SessionPhase::resolving);
    EXPECT_FALSE(services_->requested);
    EXPECT_EQ(services_->browse, 4000ms);
    services_->lookup.answer(unexpected(lookup));
    settle();
    EXPECT_EQ(end(), expected);
    EXPECT_FALSE(services_->per_attempt);
  }
}

TEST_F(ViewerConnect, AFoundDeviceIsTriedAtItsAddressesInOrderAndGreetedWithTheHello) {
  begin_by_id();
  services_->lookup.answer(found_peer());
  settle();
  EXPECT_EQ(current().peer.name, "Desk");
  EXPECT_EQ(current().phase, SessionPhase::connecting);
  EXPECT_EQ(services_->addresses, found_peer().addresses);
  EXPECT_EQ(services_->per_attempt, 4000ms);
  services_->connection.answer(lan_channel());
  settle();
  EXPECT_EQ(current().peer.address, "192.0.2.10");
  EXPECT_EQ(current().phase, SessionPhase::awaiting_approval);
  const signaling::Hello hello{.protocol = 1,
                               .remote_id = id(111222333),
                               .name = "office",
                               .target_id = id(kHostId),
                               .app_version = ZELVORA_VERSION};
  EXPECT_EQ(host_->heard(), std::vector<SignalMessage>{hello});
  // The loop runs on the channel: the host's refusal ends the session.
  host_->say(signaling::Reject{signaling::RejectReason::declined});
  settle();
  EXPECT_EQ(end(), end_reason(EndKind::declined));
  EXPECT_EQ(history().back().outcome, storage::history::HistoryOutcome::Rejected);
}

TEST_F(ViewerConnect, AnAddressIsConnectedToDirectlyAndItsHelloNamesNoTarget) {
  begin(endpoint("192.0.2.10", 47800));
  EXPECT_FALSE(services_->looked_up);
  EXPECT_EQ(services_->addresses, std::vector{endpoint("192.0.2.10", 47800)});
  EXPECT_EQ(current().peer.address, "192.0.2.10:47800");
  services_->connection.answer(lan_channel());
  settle();
  EXPECT_EQ(current().peer.address, "192.0.2.10");
  const auto heard = host_->heard();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_FALSE(std::get<signaling::Hello>(heard[0].body).target_id);

  // A hello that cannot be sent: the host is unreachable.
  command(session_, command::End{});
  begin(endpoint("192.0.2.10", 47800));
  auto channel = lan_channel();
  host_->stop_listening();
  services_->connection.answer(std::move(channel));
  settle();
  EXPECT_EQ(end(), end_reason(EndKind::unreachable));
}

TEST_F(ViewerConnect, EndingWhileAStepIsPendingCancelsAtOnceAndItsLateResultIsDropped) {
  const std::function<void()> late_results[] = {
      [this] { services_->session.answer(server_channel()); },
      [this] { services_->lookup.answer(found_peer()); },
      [this] { services_->connection.answer(lan_channel()); },
  };
  for (int step = 0; step < 3; ++step) {
    services_->online = step == 0;
    if (step == 2) {
      begin(endpoint("192.0.2.10", 47800));
    } else {
      begin_by_id();
    }
    command(session_, command::Answer{"v=0\r\n"});  // taken and dropped
    EXPECT_FALSE(ended()) << step;
    command(session_, command::End{});
    EXPECT_EQ(end(), end_reason(EndKind::cancelled)) << step;
    const auto changes_at_end = changes().size();
    late_results[step]();
    settle();
    EXPECT_EQ(changes().size(), changes_at_end) << step;
    if (host_) {
      EXPECT_TRUE(host_->heard().empty()) << step;
    }
    host_.reset();
  }
}

}  // namespace
}  // namespace ovindra::session::viewer
