#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/session/host/run_sim.hpp"

namespace ovindra::session::host::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace pe = peer_event;

SessionEndReason reason(EndKind kind) { return end_reason(kind); }

std::size_t count_of(const std::vector<std::string>& calls, std::string_view call) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

class HostRunTest : public ::testing::Test, public RunSim {};

TEST_F(HostRunTest, AViewerThatNeverAnswersEndsTheSessionAfterTwentySeconds) {
  const auto stops_logged = count_in_log("screen capture stopped");
  start_run();
  EXPECT_EQ(sent_kinds(), "offer");
  EXPECT_EQ(created_with_, std::vector<std::string>{"10.0.0.2"});
  advance_to(accepted_at_ + 19'999ms);
  EXPECT_TRUE(running());
  EXPECT_EQ(finish(), reason(EndKind::viewer_no_response));
  EXPECT_EQ(now(), accepted_at_ + 20s);
  EXPECT_EQ(sent_kinds(), "bye(error)");
  EXPECT_THAT(peer_.calls, ElementsAre("close"));
  EXPECT_TRUE(pipeline_.starts.empty());
  EXPECT_EQ(count_in_log("screen capture stopped"), stops_logged);
}

TEST_F(HostRunTest, TheDeadlineAfterTheAnswerAndItsIceRestarts) {
  struct Case {
    const char* name;
    bool via_server;
    std::chrono::seconds offer_at;  // after the acceptance
    std::chrono::seconds answer_at;
    std::chrono::seconds ends_at;
    EndKind end;
    int restarts;
  };
  const Case cases[] = {
      // 13 s after the answer, then one restart whose new offer gets no answer within 10 s.
      {"server, early answer", true, 0s, 12s, 35s, EndKind::viewer_no_response, 1},
      // The base deadline (acceptance + 43 s) cuts the 13 s short, with no room for a restart.
      {"server, late answer", true, 16s, 35s, 43s, EndKind::no_direct_path, 0},
      {"LAN", false, 0s, 5s, 25s, EndKind::no_direct_path, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSim sim;
    sim.start_run({.via_server = c.via_server, .accepted_before = c.offer_at});
    sim.advance_to(sim.accepted_at_ + c.answer_at);
    sim.answer();
    sim.settle();
    EXPECT_EQ(sim.finish(), reason(c.end));
    EXPECT_EQ(sim.now(), sim.accepted_at_ + c.ends_at);
    EXPECT_EQ(sim.peer_.restarts, c.restarts);
    EXPECT_EQ(sim.sent_kinds(), c.restarts ? "offer offer bye(error)" : "offer bye(error)");
  }
}

TEST_F(HostRunTest, AnInterruptionLeadsToAtMostTwoRestartsThroughTheServer) {
  const auto first_restarts = count_in_log("ICE restart attempt=1 of=2 reason=ConnectionLost");
  const auto second_restarts = count_in_log("ICE restart attempt=2 of=2 reason=ConnectionLost");
  connect({.via_server = true});
  EXPECT_EQ(sessions_->snapshot().value()->phase, SessionPhase::active);
  advance_by(100s);  // connected: nothing is pending
  ASSERT_TRUE(running());

  // An interruption that heals in time changes nothing.
  peer_.deliver({pe::Interrupted{}});
  advance_by(9s);
  peer_.deliver({pe::Reconnected{}});
  advance_by(60s);
  EXPECT_EQ(peer_.restarts, 0);

  peer_.deliver({pe::Interrupted{}});
  const auto interrupted = now();
  advance_to(interrupted + 10s);
  EXPECT_EQ(peer_.restarts, 1);
  EXPECT_EQ(sent_kinds(), "offer");
  advance_by(2s);
  answer();
  advance_to(interrupted + 12s + 13s);  // the answer to a restart gets 13 s
  EXPECT_EQ(peer_.restarts, 2);
  advance_by(3s);
  answer();
  // A second answer to the same offer is ignored.
  answer();
  settle();
  EXPECT_EQ(count_of(peer_.calls, "answer"), 3u);
  EXPECT_EQ(finish(), reason(EndKind::connection_lost));
  EXPECT_EQ(now(), interrupted + 12s + 13s + 3s + 13s);
  EXPECT_EQ(count_in_log("ICE restart attempt=1 of=2 reason=ConnectionLost"), first_restarts + 1);
  EXPECT_EQ(count_in_log("ICE restart attempt=2 of=2 reason=ConnectionLost"), second_restarts + 1);
  EXPECT_THAT(log(), HasSubstr("ignoring message during the session kind=answer"));
  EXPECT_EQ(sent_kinds(), "offer bye(error)");
  EXPECT_TRUE(pipeline_.stopped);
  // A second connected report after the reconnection started nothing new.
  EXPECT_EQ(pipeline_.starts.size(), 1u);
}

TEST_F(HostRunTest, OnTheLanAnInterruptionEndsTheSessionWithoutARestart) {
  connect();
  peer_.deliver({pe::Interrupted{}});
  settle();
  const auto interrupted = now();
  EXPECT_EQ(finish(), reason(EndKind::connection_lost));
  EXPECT_EQ(now(), interrupted + 10s);
  EXPECT_EQ(peer_.restarts, 0);
}

TEST_F(HostRunTest, TheEndingReleasesInputThenClosesThePeerThenStopsThePipelineThenSaysBye) {
  connect({.control_allowed = true});
  pipeline_.sink->stream({.width = 640, .height = 480, .fps = 30, .monitor = {.width = 640, .height = 480}});
  const std::string key = R"({"t":"key","code":"KeyA","down":true})";
  peer_.deliver({pe::InputMessage{std::vector<std::uint8_t>(key.begin(), key.end())}});
  settle();
  ASSERT_EQ(injector_starts_, 1);
  ASSERT_TRUE(injected_->receive());  // the key press

  std::vector<std::string> order;
  peer_.on_close = [&] {
    if (log().find("releasing held keys and buttons: the session ended") != std::string::npos) order.emplace_back("released");
    order.emplace_back("peer closed");
  };
  pipeline_.on_stop = [&] {
    order.emplace_back("pipeline stopped");
    if (!viewer_.take().empty()) order.emplace_back("bye too early");
  };
  ASSERT_TRUE(sessions_->send_command(session_.id, command::End{}));
  EXPECT_EQ(finish(), reason(EndKind::local_ended));
  EXPECT_THAT(order, ElementsAre("released", "peer closed", "pipeline stopped"));
  EXPECT_EQ(sent_kinds(), "bye(ended)");
  EXPECT_THAT(log(), HasSubstr("screen capture stopped"));
}

TEST_F(HostRunTest, EachEndHasItsReasonAndItsBye) {
  struct Case {
    const char* name;
    std::function<void(RunSim&)> end;
    SessionEndReason reason;
    const char* bye;  // what the viewer receives last; "" for nothing
  };
  const Case cases[] = {
      {"the person here ends it", [](RunSim& t) { (void)t.sessions_->send_command(t.session_.id, command::End{}); },
       reason(EndKind::local_ended), "bye(ended)"},
      {"the viewer says bye", [](RunSim& t) { t.viewer_.say(signaling::Bye{signaling::ByeReason::ended}); },
       reason(EndKind::remote_ended), ""},
      {"the server ended it", [](RunSim& t) { t.viewer_.say(signaling::Ended{reason(EndKind::terminated)}); },
       reason(EndKind::terminated), ""},
      {"the signal channel closed", [](RunSim& t) { t.viewer_.outbox.reset(); }, reason(EndKind::connection_lost),
       ""},
      {"the peer reports the connection closed", [](RunSim& t) { t.peer_.deliver({pe::Closed{}}); },
       reason(EndKind::remote_ended), ""},
      {"the display went away",
       [](RunSim& t) { t.pipeline_.sink->ended(media::EndReason::monitor_disconnected()); },
       reason(EndKind::display_disconnected), "bye(error)"},
      {"the pipeline failed", [](RunSim& t) { t.pipeline_.sink->ended(media::EndReason::error("encoder gone")); },
       error_end("encoder gone"), "bye(error)"},
      {"the pipeline stopped", [](RunSim& t) { t.pipeline_.sink->ended(media::EndReason::stopped()); },
       reason(EndKind::local_ended), "bye(ended)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSim sim;
    sim.connect();
    c.end(sim);
    EXPECT_EQ(sim.finish(), c.reason);
    EXPECT_EQ(sim.sent_kinds(), c.bye);
    EXPECT_TRUE(sim.pipeline_.stopped);
  }
}

TEST(HostRunFailureTest, FailuresBeforeAndAroundTheConnection) {
  {
    SCOPED_TRACE("no peer");
    RunSim s;
    s.start_run({.create_error = base::AppError::platform("no usable local network address for the video connection")});
    EXPECT_EQ(s.finish(), error_end("no usable local network address for the video connection"));
    EXPECT_EQ(s.sent_kinds(), "bye(error)");
    EXPECT_THAT(s.log(), HasSubstr("cannot create the WebRTC peer: no usable local network address for the video connection"));
  }
  {
    SCOPED_TRACE("the offer cannot be sent");
    RunSim s;
    s.start_run({.offer_undeliverable = true});
    EXPECT_EQ(s.finish(), reason(EndKind::connection_lost));
    EXPECT_TRUE(s.peer_.calls.empty());  // returned at once
  }
  {
    SCOPED_TRACE("the viewer cannot decode H.264");
    RunSim s;
    s.peer_.answer_error = base::AppError::platform("the viewer cannot decode H.264 video");
    s.start_run();
    s.answer();
    EXPECT_EQ(s.finish(), error_end("the viewer cannot decode H.264 video"));
    EXPECT_EQ(s.sent_kinds(), "offer bye(error)");
  }
  {
    SCOPED_TRACE("no screen capture");
    RunSim s;
    s.pipeline_.start_error = base::AppError::internal("cannot start media thread: Resource temporarily unavailable");
    s.start_run();
    s.answer();
    s.peer_.deliver({pe::Connected{}});
    EXPECT_EQ(s.finish(), error_end("cannot start media thread: Resource temporarily unavailable"));
    EXPECT_EQ(s.sent_kinds(), "offer bye(error)");
  }
}

TEST_F(HostRunTest, CandidatesOfTheViewerFollowTheAnswerInArrivalOrder) {
  start_run({.via_server = true});
  const auto candidate = [&](const char* text) {
    viewer_.say(signaling::Candidate{WebCandidate{text, "0", 0u, "uf"}});
  };
  candidate("candidate:1 1 udp 1 192.0.2.10 4000 typ srflx");
  candidate("candidate:2 1 udp 1 192.0.2.11 4001 typ relay");
  viewer_.say(signaling::CandidatesDone{});
  settle();
  EXPECT_TRUE(peer_.calls.empty());
  answer("a=candidate:3 1 udp 1 10.0.0.3 4002 typ host\r\n");
  candidate("candidate:4 1 udp 1 192.0.2.12 4003 typ relay");
  settle();
  EXPECT_THAT(peer_.calls, ElementsAre("answer", "candidate:candidate:1 1 udp 1 192.0.2.10 4000 typ srflx",
                                       "candidate:candidate:2 1 udp 1 192.0.2.11 4001 typ relay",
                                       "candidate:candidate:4 1 udp 1 192.0.2.12 4003 typ relay"));
  const auto text = log();
  EXPECT_THAT(text, HasSubstr("viewer candidate received candidate=[\"srflx 192.0.2.10:4000\"] answered=false"));
  EXPECT_THAT(text, HasSubstr("viewer candidate received candidate=[\"relay 192.0.2.12:4003\"] answered=true"));
  EXPECT_THAT(text, HasSubstr("viewer answer received count=1 candidates=[\"host 10.0.0.3:4002\"]"));
  EXPECT_THAT(text, HasSubstr("the viewer finished gathering candidates"));
  // Both fingerprints are there: the record has its code.
  EXPECT_TRUE(sessions_->snapshot().value()->verification_code);
}

TEST(HostRunTrickleTest, TheHostsCandidatesAreTrickledOnlyThroughTheServer) {
  const PeerEvents gathered{pe::LocalCandidate{"candidate:9 1 udp 1 192.0.2.50 7000 typ srflx", "hostufrag", "0", "srflx"},
                            pe::CandidatesDone{}};
  const std::vector<IceServer> servers{{{"stun:192.0.2.1:3478"}, std::nullopt, std::nullopt}};
  {
    SCOPED_TRACE("through the server");
    RunSim s;
    s.start_run({.via_server = true, .ice_servers = servers, .relay_only_requested = true});
    EXPECT_EQ(s.created_relay_only_, true);
    EXPECT_EQ(s.peer_.gathered, servers);
    s.viewer_.take();
    s.peer_.deliver(gathered);
    s.settle();
    const auto sent = s.viewer_.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], SignalMessage(signaling::Candidate{
                           WebCandidate{"candidate:9 1 udp 1 192.0.2.50 7000 typ srflx", "0", 0u, "hostufrag"}}));
    EXPECT_EQ(sent[1], SignalMessage(signaling::CandidatesDone{}));
    EXPECT_THAT(s.log(), HasSubstr("ICE servers for this session ice_servers=[IceServer { urls: [\"stun:192.0.2.1:3478\"]"));
  }
  {
    SCOPED_TRACE("on the LAN");
    RunSim s;
    s.start_run({.relay_only_requested = true});
    EXPECT_EQ(s.created_relay_only_, false);  // the variable counts only through the server
    EXPECT_EQ(s.peer_.gathered, std::nullopt);
    s.viewer_.take();
    s.peer_.deliver(gathered);
    s.settle();
    EXPECT_EQ(s.sent_kinds(), "");
  }
  {
    SCOPED_TRACE("through the server without ICE servers");
    RunSim s;
    s.start_run({.via_server = true});
    EXPECT_EQ(s.sent_kinds(), "offer");  // the host candidates only
    EXPECT_EQ(s.peer_.gathered, std::vector<IceServer>{});
  }
  for (const auto& [value, requested] : std::vector<std::pair<const char*, bool>>{
           {"1", true}, {"1 ", false}, {"true", false}, {"", false}, {"0", false}, {nullptr, false}})
    EXPECT_EQ(relay_only_variable(value), requested) << (value ? value : "(unset)");
}

TEST_F(HostRunTest, TheInputChannelGreetsTheViewerAndFollowsControl) {
  start_run();
  answer();
  peer_.input_open = true;
  peer_.deliver({pe::InputOpen{}});
  settle();
  EXPECT_THAT(peer_.sent_inputs,
              ElementsAre(R"({"t":"hello","app":"0.2.0","features":["control","verificationCode","inputRefused"]})",
                          R"({"t":"control","allowed":false})"));
  const std::string hello = R"({"t":"hello","app":"0.2.1","features":["control"]})";
  const std::string key = R"({"t":"key","code":"KeyA","down":true})";
  const auto bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  peer_.deliver({pe::InputMessage{bytes(hello)}, pe::Connected{}, pe::InputMessage{bytes(key)}});
  settle();
  EXPECT_EQ(sessions_->snapshot().value()->peer_app_version, "0.2.1");
  EXPECT_THAT(log(), HasSubstr("viewer version app=0.2.1 features=[\"control\"]"));
  EXPECT_EQ(injector_starts_, 0);  // refused: control is not allowed

  ASSERT_TRUE(sessions_->send_command(session_.id, command::SetControl{true}));
  ASSERT_TRUE(sessions_->send_command(session_.id, command::SetControl{true}));  // no change, no message
  settle();
  EXPECT_EQ(peer_.sent_inputs.back(), R"({"t":"control","allowed":true})");
  EXPECT_EQ(peer_.sent_inputs.size(), 3u);
  EXPECT_TRUE(sessions_->snapshot().value()->control_allowed);
  peer_.deliver({pe::InputMessage{bytes(key)}});
  settle();
  EXPECT_EQ(injector_starts_, 1);
  ASSERT_TRUE(injected_->receive());

  // The display refusing input is told to the viewer at most every ten seconds.
  const std::string up = R"({"t":"key","code":"KeyA","down":false})";
  const auto refusals = [&] { return std::count(peer_.sent_inputs.begin(), peer_.sent_inputs.end(), R"({"t":"inputRefused"})"); };
  for (int i = 0; i < 4; ++i) {
    injection_refused_->store(true);
    peer_.deliver({pe::InputMessage{bytes(i % 2 ? key : up)}});
    advance_by(4s);
  }
  EXPECT_EQ(refusals(), 2);  // at 0 s and at 12 s, not at 4 or 8 s

  // Withdrawn: what the viewer holds is let go.
  ASSERT_TRUE(sessions_->send_command(session_.id, command::SetControl{false}));
  settle();
  EXPECT_EQ(peer_.sent_inputs.back(), R"({"t":"control","allowed":false})");
  EXPECT_FALSE(sessions_->snapshot().value()->control_allowed);
  EXPECT_TRUE(injected_->receive());  // the release
}

TEST_F(HostRunTest, BitrateEstimatesStreamDescriptionsAndStatistics) {
  start_run();
  answer();
  peer_.deliver({pe::BitrateEstimate{2'000'000}});  // before the pipeline: only the target moves
  settle();
  peer_.deliver({pe::Connected{}});
  settle();
  EXPECT_EQ(pipeline_.control->requested_bitrate.load(), 0u);
  ASSERT_EQ(pipeline_.starts.size(), 1u);
  EXPECT_EQ(pipeline_.starts[0].fps, 30u);
  EXPECT_EQ(pipeline_.starts[0].monitor_id, std::nullopt);

  media::PreviewStreamInfo stream{.width = 1920, .height = 1080, .fps = 30, .encoder = {"libx264 software encoder", false}};
  stream.monitor = {.x = 1920, .y = 0, .width = 1920, .height = 1080};
  ASSERT_TRUE(pipeline_.sink->stream(stream));
  settle();
  // Quality auto: 30 × 1920 × 1080 × 0.11.
  EXPECT_THAT(peer_.bitrates, ElementsAre(std::pair<std::uint64_t, std::uint64_t>{6'842'880, 2'000'000}));
  EXPECT_EQ(pipeline_.control->requested_bitrate.load(), 1'700'000u);
  EXPECT_THAT(log(), HasSubstr("sharing stream configured width=1920 height=1080 ceiling=6842880"));

  advance_by(2s);
  peer_.deliver({pe::BitrateEstimate{20'000'000}, pe::KeyframeRequest{}});
  settle();
  EXPECT_EQ(pipeline_.control->requested_bitrate.load(), 6'842'880u);
  EXPECT_TRUE(pipeline_.control->keyframe_requested.exchange(false));
  EXPECT_THAT(log(), HasSubstr("encoder bitrate adapted estimate=20000000 bitrate=6842880"));

  // A raise that the one-second hold refuses comes with the next statistics once it has passed,
  // though the estimate itself has not changed since.
  peer_.deliver({pe::BitrateEstimate{4'000'000}});
  advance_by(100ms);
  peer_.deliver({pe::BitrateEstimate{7'000'000}});
  settle();
  EXPECT_EQ(pipeline_.control->requested_bitrate.load(), 3'400'000u);
  advance_by(1s);
  peer_.deliver({pe::Stats{.estimate_bps = 7'000'000, .rtt_ms = 12.5f}});
  settle();
  EXPECT_EQ(pipeline_.control->requested_bitrate.load(), 5'950'000u);

  pipeline_.sink->stats({.encode_fps = 29.5f, .bitrate_kbps = 6100, .cpu_percent = 8.0f, .width = 1920, .height = 1080});
  settle();
  std::optional<nlohmann::ordered_json> stats;
  for (const auto& event : events_) {
    if (event["event"] == "session://host-stats") stats = event["payload"];
  }
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats)["encoder"], "libx264 software encoder");
  EXPECT_EQ((*stats)["targetKbps"], 5950);
  EXPECT_EQ((*stats)["estimateKbps"], 7000);
  EXPECT_EQ((*stats)["rttMs"], 12.5);

  // Frames go to the peer; a full frame channel asks for a key frame at the next turn.
  encoder::EncodedFrame frame{.data = {0, 0, 0, 1, 0x41}, .pts_us = 0, .key_frame = false};
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(pipeline_.sink->frame(frame));
  EXPECT_FALSE(pipeline_.control->keyframe_requested.load());
  settle();
  EXPECT_EQ(peer_.frames, 6);
  EXPECT_TRUE(pipeline_.control->keyframe_requested.load());
}

TEST_F(HostRunTest, TurnCredentialsAreRenewedBeforeTheyExpire) {
  const IceServer first = expiring_turn(1000s);
  start_run({.via_server = true, .ice_servers = {first}});
  // The log shows the expiry that the user name announces, never the name itself.
  const std::string expiry = first.username->substr(0, first.username->find(':'));
  EXPECT_THAT(log(), HasSubstr("ICE servers for this session ice_servers=[IceServer { urls: [\"turn:192.0.2.1:3478\"], "
                               "expires: Some(" + expiry + "), credential: Some(\"<redacted>\") }]"));
  answer();
  peer_.deliver({pe::Connected{}});
  const auto started = accepted_at_;
  renewal_results_.push_back(unexpected(std::string("the server said no")));
  advance_to(started + 829s);
  EXPECT_TRUE(renewals_.empty());
  advance_to(started + 830s);
  EXPECT_EQ(renewals_, std::vector<std::string>{"srv-session-7"});
  EXPECT_THAT(log(), HasSubstr("cannot renew the TURN credentials: the server said no"));

  // Nothing scripted: the task fails, and is retried a minute later as well.
  advance_to(started + 890s);
  EXPECT_EQ(renewals_.size(), 2u);
  EXPECT_THAT(log(), HasSubstr("TURN renewal task failed: no renewal scripted"));

  const std::vector<IceServer> renewed{expiring_turn(1060s)};  // at +1950
  renewal_results_.push_back(renewed);
  peer_.uses_relay = true;
  viewer_.take();
  advance_to(started + 950s);
  ASSERT_EQ(renewals_.size(), 3u);
  EXPECT_EQ(peer_.updates, std::vector<std::vector<IceServer>>{renewed});
  EXPECT_EQ(count_of(peer_.calls, "restart(new relays)"), 1u);
  EXPECT_EQ(sent_kinds(), "offer");
  EXPECT_THAT(log(), HasSubstr("the connection runs through a relay: ICE restart with new relays"));
  EXPECT_THAT(log(),
              HasSubstr("TURN credentials renewed ice_servers=[IceServer { urls: [\"turn:192.0.2.1:3478\"], expires: Some("));
  EXPECT_THAT(log(), Not(HasSubstr("secret")));
  EXPECT_THAT(log(), Not(HasSubstr(":alice")));

  // The renewed credentials are renewed again at four fifths of their 1,000 s, plus 30 s.
  answer();
  peer_.deliver({pe::Reconnected{}});
  renewal_results_.push_back(renewed);
  advance_to(started + 950s + 829s);
  EXPECT_EQ(renewals_.size(), 3u);
  advance_to(started + 950s + 830s);
  EXPECT_EQ(renewals_.size(), 4u);
}

}  // namespace
}  // namespace ovindra::session::host::testing
