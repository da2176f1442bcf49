#include "session/viewer/session_loop.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "session/host/verification_code.hpp"
#include "session/viewer/negotiation.hpp"
#include "unit/session/viewer/viewer_fixture.hpp"

namespace ovindra::session::viewer {
namespace {

using signaling::ByeReason;
using signaling::RejectReason;

constexpr std::uint32_t kHostId = 444555666;
const std::string kOffer =
    "v=0\r\na=fingerprint:sha-256 AB:CD:EF\r\na=candidate:1 1 udp 2122 192.0.2.10 50000 typ host\r\n";
const std::string kRestartOffer = "v=0\r\na=fingerprint:sha-256 AB:CD:EF\r\na=ice-ufrag:new\r\n";
const std::string kAnswer =
    "v=0\r\na=fingerprint:sha-256 12:34:56\r\na=candidate:2 1 udp 1686 203.0.113.9 40000 typ srflx raddr 0\r\n";

SignalMessage bye(ByeReason reason) { return signaling::Bye{reason}; }


boost::asio::awaitable<void> loop_into(std::optional<SessionEndReason>& end, base::AppHandle& app,
                                       signaling::SignalChannel channel, SessionTarget target,
                                       CommandReceiver& commands, boost::uuids::uuid id,
                                       std::shared_ptr<ViewerServices> services, SessionClock& clock) {
  auto loop = run(app, std::move(channel), std::move(target), commands, id, std::move(services), clock);
  end = co_await std::move(loop);
}

class ViewerLoop : public ViewerFixture {
 protected:
  // Starts the loop of a new session: on the LAN, or through the server.
  void begin(SessionTarget target, bool via_server) {
    if (session_.phase != SessionPhase::ended && end_) sessions_->finish(session_.id, *end_);
    end_.reset();
    session_ = start_viewer(SessionPhase::connecting);
    auto [channel, host] =
        ScriptedHost::make(io_.get_executor(), via_server ? std::nullopt : std::optional(endpoint("192.0.2.10", 47800)));
    host_.emplace(std::move(host));
    boost::asio::co_spawn(io_,
                          loop_into(end_, app_, std::move(channel), std::move(target), *viewer_commands_, session_.id,
                                    services_, clock_),
                          boost::asio::detached);
    settle();
  }
  void begin_lan() { begin(endpoint("192.0.2.10", 47800), false); }
  void begin_server() { begin(*device::RemoteId::from_number(kHostId), true); }

  void host_says(SignalMessage message) {
    host_->say(std::move(message));
    settle();
  }
  void accepted() { host_says(accept_from(kHostId)); }
  void offered(const std::string& sdp = kOffer) { host_says(signaling::Offer{sdp}); }
  void answer(const std::string& sdp = kAnswer) { command(session_, command::Answer{sdp}); }
  void report_connected(ConnectionType type = ConnectionType::direct) {
    command(session_, command::Report{ViewerConnected{type}});
  }

  // The loop goes on until `by`, and ends exactly then with `kind` and the bye the host hears.
  void ends_after(std::chrono::milliseconds by, EndKind kind, std::optional<ByeReason> bye_reason) {
    advance(by - 1ms);
    ASSERT_FALSE(end_) << end_kind_text(end_->kind);
    EXPECT_TRUE(host_->heard().empty());
    advance(1ms);
    ASSERT_TRUE(end_);
    EXPECT_EQ(end_->kind, kind) << end_kind_text(end_->kind);
    expect_bye(bye_reason);
  }
  void expect_bye(std::optional<ByeReason> bye_reason) {
    const auto heard = host_->heard();
    if (bye_reason) {
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(heard[0], bye(*bye_reason));
      EXPECT_TRUE(host_->viewer_gone());
    } else {
      EXPECT_TRUE(heard.empty());
    }
  }

  SessionSnapshot session_;
  std::optional<ScriptedHost> host_;
  std::optional<SessionEndReason> end_;
};

TEST_F(ViewerLoop, TheDecisionIsAwaitedFortySecondsAndIceServersDoNotMoveThatDeadline) {
  begin_lan();
  EXPECT_EQ(current().phase, SessionPhase::awaiting_approval);
  EXPECT_FALSE(current().relay_only);
  advance(30s);
  const std::vector<IceServer> servers{{.urls = {"turn:192.0.2.99:3478"}, .username = "u", .credential = "c"}};
  host_says(signaling::IceServers{servers});
  EXPECT_EQ(current().ice_servers, servers);
  ends_after(10s, EndKind::timeout, ByeReason::ended);
}

TEST_F(ViewerLoop, AHostWithAnotherRemoteIdIsRefusedUnlessAnAddressWasAskedFor) {
  begin_server();
  host_says(accept_from(kHostId + 1));
  ASSERT_TRUE(end_);
  EXPECT_EQ(end_->kind, EndKind::wrong_id);
  expect_bye(ByeReason::error);

  begin_lan();
  host_says(accept_from(kHostId + 1, "Büro\x01"));
  EXPECT_FALSE(end_);
  EXPECT_EQ(current().phase, SessionPhase::negotiating);
  EXPECT_EQ(current().peer.remote_id, device::RemoteId::from_number(kHostId + 1));
  EXPECT_EQ(current().peer.name, "Büro");
}

TEST_F(ViewerLoop, WhileTheHostDecidesItsRefusalsAndGoodbyesEndTheSession) {
  struct Case {
    std::function<void()> act;
    SessionEndReason end;
    std::optional<ByeReason> bye;
  };
  const auto reject = [this](RejectReason reason) {
    return [this, reason] { host_says(signaling::Reject{reason}); };
  };
  const Case cases[] = {
      {reject(RejectReason::declined), end_reason(EndKind::declined), std::nullopt},
      {reject(RejectReason::timeout), end_reason(EndKind::timeout), std::nullopt},
      {reject(RejectReason::busy), end_reason(EndKind::busy), std::nullopt},
      {reject(RejectReason::wrong_id), end_reason(EndKind::wrong_id), std::nullopt},
      {reject(RejectReason::incompatible), end_reason(EndKind::incompatible), std::nullopt},
      {reject(RejectReason::bad_request), error_end("the other computer refused the request"), std::nullopt},
      {reject(RejectReason::disabled), end_reason(EndKind::incoming_disabled), std::nullopt},
      {[this] { host_says(bye(ByeReason::error)); }, end_reason(EndKind::remote_ended),
       std::nullopt},
      {[this] { host_says(signaling::Ended{end_reason(EndKind::terminated)}); },
       end_reason(EndKind::terminated), std::nullopt},
      {[this] {
         host_->leave();
         settle();
       },
       end_reason(EndKind::connection_lost), std::nullopt},
      {[this] { command(session_, command::End{}); }, end_reason(EndKind::cancelled),
       ByeReason::ended},
  };
  for (const auto& [act, end, bye_reason] : cases) {
    begin_lan();
    // Commands other than End wait for nothing before the decision: they are dropped.
    command(session_, command::Answer{kAnswer});
    act();
    ASSERT_TRUE(end_) << end_log_form(end);
    EXPECT_EQ(*end_, end);
    expect_bye(bye_reason);
  }
}

TEST_F(ViewerLoop, OnTheLanTheOfferIsRelayedTheAnswerSentAndTheConnectionAwaitedTwentyFiveSeconds) {
  begin_lan();
  advance(5s);
  accepted();
  EXPECT_EQ(current().phase, SessionPhase::negotiating);
  EXPECT_EQ(current().peer.name, "Host");
  advance(19s);
  offered();
  EXPECT_EQ(current().offer_sdp, kOffer);
  EXPECT_EQ(current().offer_revision, 1u);

  const signaling::WebCandidate host_candidate{.candidate = "candidate:9 1 udp 1 192.0.2.10 50001 typ host",
                                               .sdp_mid = "0", .sdp_m_line_index = 0, .username_fragment = {}};
  host_says(signaling::Candidate{host_candidate});
  const auto passed = events("session://remote-candidate");
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0], to_json(RemoteCandidateEvent{session_.id, host_candidate}));

  // The LAN frame has no candidates: the web view's stay here.
  advance(14s);
  command(session_, command::Candidate{{.candidate = "candidate:2 1 udp 1 10.0.0.2 4000 typ host"}});
  command(session_, command::CandidatesDone{});
  answer();
  EXPECT_EQ(host_->heard(), std::vector<SignalMessage>{signaling::Answer{kAnswer}});
  EXPECT_EQ(current().verification_code, host::verification_code(kOffer, kAnswer));
  // A second answer to the same offer fits no state.
  answer("v=0\r\n");
  ends_after(25s, EndKind::no_direct_path, ByeReason::error);
}

TEST_F(ViewerLoop, ThroughTheServerTheConnectionIsDueFortySixSecondsAfterTheAcceptance) {
  ::setenv("OVINDRA_VIEWER_RELAY_ONLY", "1", 1);
  begin_server();
  ::unsetenv("OVINDRA_VIEWER_RELAY_ONLY");
  EXPECT_TRUE(current().relay_only);
  accepted();
  advance(10s);
  offered();
  advance(14s);
  const signaling::WebCandidate local{.candidate = "candidate:2 1 udp 1 10.0.0.2 4000 typ host", .sdp_mid = "0",
                                      .sdp_m_line_index = {}, .username_fragment = "uf"};
  command(session_, command::Candidate{local});
  answer();
  command(session_, command::CandidatesDone{});
  EXPECT_EQ(host_->heard(), (std::vector<SignalMessage>{signaling::Candidate{local}, signaling::Answer{kAnswer},
                                                        signaling::CandidatesDone{}}));
  ends_after(22s, EndKind::no_direct_path, ByeReason::error);
}

TEST_F(ViewerLoop, WithoutAnOfferOrAnAnswerInTimeTheSessionEnds) {
  begin_lan();
  accepted();
  ends_after(20s, EndKind::no_offer, ByeReason::error);

  begin_server();
  accepted();
  advance(19s);
  offered();
  ends_after(15s, EndKind::answer_failed, ByeReason::error);
}

TEST_F(ViewerLoop, AConnectedSessionAnswersAnIceRestartWithoutADeadlineAfterIt) {
  begin_server();
  accepted();
  offered();
  answer();
  report_connected(ConnectionType::relay);
  report_connected(ConnectionType::direct);  // once connected, again means nothing
  EXPECT_EQ(current().phase, SessionPhase::active);
  EXPECT_TRUE(current().connected_at_ms);
  EXPECT_EQ(host_->heard(),
            (std::vector<SignalMessage>{signaling::Answer{kAnswer}, signaling::Connected{ConnectionType::relay}}));
  const auto code = current().verification_code;
  ASSERT_TRUE(code);

  advance(1h);
  offered(kRestartOffer);
  EXPECT_EQ(current().offer_sdp, kRestartOffer);
  EXPECT_EQ(current().offer_revision, 2u);
  EXPECT_EQ(current().phase, SessionPhase::active);
  EXPECT_NE(testing::log_text().find("host restarted ICE: new offer"), std::string::npos);
  advance(14s);
  answer("v=0\r\na=fingerprint:sha-256 12:34:56\r\na=ice-ufrag:again\r\n");
  EXPECT_EQ(host_->heard().size(), 1u);
  EXPECT_EQ(current().verification_code, code);  // from the first offer and the same certificate

  advance(24h);
  EXPECT_FALSE(end_);
  host_says(bye(ByeReason::ended));
  ASSERT_TRUE(end_);
  EXPECT_EQ(end_->kind, EndKind::remote_ended);
  expect_bye(std::nullopt);
}

TEST_F(ViewerLoop, FailureReportsAndTheHostsErrorEndByWhetherTheConnectionHadBeenUp) {
  struct Case {
    bool connected_first;
    std::optional<ViewerFailReason> report;  // none: the host says bye {error}
    EndKind end;
  };
  const Case cases[] = {
      {false, ViewerFailReason::setup, EndKind::answer_failed},
      {false, ViewerFailReason::no_direct_path, EndKind::no_direct_path},
      {false, ViewerFailReason::connection_lost, EndKind::connection_lost},
      {true, ViewerFailReason::no_direct_path, EndKind::connection_lost},
      {true, ViewerFailReason::setup, EndKind::connection_lost},
      {false, std::nullopt, EndKind::host_start_failed},
      {true, std::nullopt, EndKind::connection_lost},
  };
  for (const auto& [connected_first, report, kind] : cases) {
    begin_lan();
    accepted();
    offered();
    answer();
    if (connected_first) report_connected();
    host_->heard();
    if (report) {
      command(session_, command::Report{ViewerFailed{*report, "ICE failed"}});
    } else {
      host_says(bye(ByeReason::error));
    }
    ASSERT_TRUE(end_) << end_kind_text(kind);
    EXPECT_EQ(end_->kind, kind) << end_kind_text(kind);
    expect_bye(report ? std::optional(ByeReason::error) : std::nullopt);
  }
}

TEST_F(ViewerLoop, TurnCredentialsAreRenewedEightyPercentIntoTheirTimeAndRetriedAfterAFailure) {
  begin_server();
  const auto expiring = [&](std::int64_t in_seconds) {
    return std::vector<IceServer>{
        {.urls = {"stun:192.0.2.99:3478"}},
        {.urls = {"turn:192.0.2.99:3478"}, .username = std::to_string(clock_.wall_seconds() + in_seconds) + ":viewer",
         .credential = "secret"}};
  };
  host_says(signaling::IceServers{expiring(1000)});
  // The log shows the expiry that the user name announces, never the name itself.
  EXPECT_NE(testing::log_text().find("ICE servers for this session ice_servers=[IceServer { urls: [\"stun:192.0.2.99:3478\"], "
                                     "expires: None, credential: None }, IceServer { urls: [\"turn:192.0.2.99:3478\"], "
                                     "expires: Some(" + std::to_string(clock_.wall_seconds() + 1000) +
                                     "), credential: Some(\"<redacted>\") }]"),
            std::string::npos)
      << testing::log_text();
  accepted();
  offered();
  answer();
  report_connected();

  advance(799s);
  EXPECT_TRUE(services_->renewed_for.empty());
  advance(1s);
  EXPECT_EQ(services_->renewed_for, std::vector<std::string>{"srv-session-7"});
  services_->ice_servers.answer(unexpected(std::string("not signed in to the server")));
  settle();
  EXPECT_NE(testing::log_text().find("cannot renew the TURN credentials: not signed in to the server"),
            std::string::npos);

  advance(59s);
  EXPECT_EQ(services_->renewed_for.size(), 1u);
  advance(1s);
  EXPECT_EQ(services_->renewed_for.size(), 2u);
  // Credentials with fewer than 120 s left are not renewed again.
  const auto renewed = expiring(100);
  services_->ice_servers.answer(renewed);
  settle();
  EXPECT_EQ(current().ice_servers, renewed);
  advance(24h);
  EXPECT_EQ(services_->renewed_for.size(), 2u);
  EXPECT_FALSE(end_);
  EXPECT_NE(testing::log_text().find("TURN credentials renewed ice_servers=[IceServer { urls: [\"stun:192.0.2.99:3478\"], "
                                     "expires: None"),
            std::string::npos);
  EXPECT_EQ(testing::log_text().find("secret"), std::string::npos);
  EXPECT_EQ(testing::log_text().find(":viewer\""), std::string::npos);
}

TEST_F(ViewerLoop, ASendThatFailsEndsTheConnectionAndUnexpectedMessagesAreLoggedAndIgnored) {
  begin_lan();
  host_says(signaling::Offer{kOffer});  // before the acceptance
  EXPECT_FALSE(current().offer_sdp);
  accepted();
  host_says(accept_from(kHostId));
  host_says(signaling::IceServers{{{.urls = {"turn:192.0.2.99:3478"}}}});
  EXPECT_FALSE(current().ice_servers);
  const auto log = testing::log_text();
  EXPECT_NE(log.find("ignoring message before acceptance kind=offer"), std::string::npos);
  EXPECT_NE(log.find("ignoring message during the session kind=accept"), std::string::npos);
  EXPECT_NE(log.find("ignoring message during the session kind=iceServers"), std::string::npos);

  offered();
  host_->stop_listening();
  answer();
  ASSERT_TRUE(end_);
  EXPECT_EQ(end_->kind, EndKind::connection_lost);
}

TEST(ViewerRelayOnly, OnlyExactlyOneThroughTheServer) {
  EXPECT_TRUE(viewer_relay_only(true, "1"));
  for (const char* value : {"true", "11", "", " 1", static_cast<const char*>(nullptr)})
    EXPECT_FALSE(viewer_relay_only(true, value)) << (value ? value : "unset");
  EXPECT_FALSE(viewer_relay_only(false, "1"));
}

}  // namespace
}  // namespace ovindra::session::viewer
