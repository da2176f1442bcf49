#include "session/host/incoming_request.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

#include "session/host/approval_window.hpp"
#include "session/host/select_step.hpp"
#include "unit/session/host/viewer_end.hpp"
#include "unit/session/session_fixture.hpp"

namespace ovindra::session::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using signaling::RejectReason;
using signaling::SignalMessage;
using storage::history::HistoryOutcome;

const device::RemoteId kViewerId = *device::RemoteId::from_number(222333444);

class IncomingRequest : public SessionFixture {
 protected:
  using SessionFixture::SessionFixture;

  void TearDown() override {
    // A flow still waiting ends with its decline.
    if (const auto current = snapshot(); current && current->phase != SessionPhase::ended)
      (void)sessions_->send_command(current->id, command::End{});
    if (done_.valid()) {
      EXPECT_EQ(done_.wait_for(5s), std::future_status::ready);
    }
  }

  // Runs one request as its road would: a LAN request from 192.168.1.20, else one through the
  // server, whose connection takes a moment to carry each message.
  ViewerEnd& request(bool lan = true, std::chrono::milliseconds decision = 30s,
                     SessionPeer peer = {.remote_id = kViewerId, .name = "Desk", .address = "192.168.1.20"}) {
    auto [channel, viewer] =
        lan ? channel_pair(app_.runtime(), asio::ip::tcp::endpoint(asio::ip::make_address("192.168.1.20"), 50123))
            : channel_pair(app_.runtime(), std::nullopt, 20ms);
    viewers_.push_back(std::move(viewer));
    auto flow = run_incoming(app_, std::move(channel), std::move(peer), decision);
    auto finished = asio::co_spawn(asio::make_strand(app_.runtime()), std::move(flow), asio::use_future);
    if (!done_.valid()) done_ = std::move(finished);
    else others_.push_back(std::move(finished));
    return viewers_.back();
  }

  std::optional<SessionSnapshot> snapshot() { return *sessions_->snapshot(); }

  // The request once the person is being asked, in the approval window or the main window.
  SessionSnapshot asked() {
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      const auto current = snapshot();
      if (current && current->decision_deadline_ms && (current->approval_in_window || !lines_with("showMain").empty()))
        return *current;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the person was never asked";
    return {};
  }

  SessionSnapshot ended() {
    EXPECT_EQ(done_.wait_for(5s), std::future_status::ready);
    const auto current = snapshot();
    EXPECT_TRUE(current && current->phase == SessionPhase::ended);
    return current ? *current : SessionSnapshot{};
  }

  void respond(const SessionSnapshot& session, bool accept, bool allow_control = false) {
    ASSERT_TRUE(sessions_->send_command(session.id, command::Respond{accept, allow_control}));
  }

  // The lines that hold `key`, or whose "shell" is `key`.
  std::vector<Json> lines_with(const std::string& key) {
    std::vector<Json> found;
    for (const auto& line : lines())
      if (line.contains(key) || line.value("shell", "") == key) found.push_back(line);
    return found;
  }

  // The number of lines once none has come for a while: asking goes on publishing (the window's
  // attention, the session's change) after the person is asked.
  std::size_t settled_line_count() {
    for (auto count = lines().size();;) {
      std::this_thread::sleep_for(200ms);
      const auto now = lines().size();
      if (now == count) return count;
      count = now;
    }
  }

  // Before the next case of a table.
  void next_case() {
    done_ = {};
    std::lock_guard held(mutex_);
    lines_.clear();
  }

  // Where `shell` happened among the lines, and where the first change with this phase was published.
  std::pair<std::ptrdiff_t, std::ptrdiff_t> order_of(const std::string& shell, const std::string& phase) {
    const auto all = lines();
    auto at = [&](auto match) { return std::find_if(all.begin(), all.end(), match) - all.begin(); };
    return {at([&](const Json& line) { return line.value("shell", "") == shell; }),
            at([&](const Json& line) { return line.contains("event") && line["payload"]["phase"] == phase; })};
  }

  std::deque<ViewerEnd> viewers_;
  std::future<void> done_;
  std::vector<std::future<void>> others_;
};

TEST_F(IncomingRequest, AnAcceptedLanRequestIsAskedInTheWindowAndAnsweredWithThisComputersIdAndName) {
  auto& viewer = request();
  const auto pending = asked();
  EXPECT_EQ(pending.role, SessionRole::host);
  EXPECT_EQ(pending.phase, SessionPhase::awaiting_approval);
  EXPECT_EQ(pending.peer, (SessionPeer{.remote_id = kViewerId, .name = "Desk", .address = "192.168.1.20"}));
  EXPECT_FALSE(pending.via_server);
  EXPECT_GE(*pending.decision_deadline_ms - pending.created_at_ms, 30000);
  EXPECT_LT(*pending.decision_deadline_ms - pending.created_at_ms, 31000);
  EXPECT_TRUE(pending.approval_in_window);
  EXPECT_EQ(lines_with("shell"), (std::vector<Json>{
                                     {{"shell", "openApproval"}, {"title", "Zelvora — ulanish soʻrovi"}, {"built", true}},
                                     {{"shell", "attention"}, {"window", "approval"}}}));

  respond(pending, true, true);
  auto accept = viewer.next();
  ASSERT_TRUE(accept.item);
  EXPECT_EQ(*accept.item, SignalMessage(signaling::Accept{.remote_id = id(111222333), .name = "office"}));
  // The window is gone before the page learns of the decision.
  const auto [destroyed, negotiating] = order_of("destroyApproval", "negotiating");
  EXPECT_LT(destroyed, negotiating);
  ASSERT_LT(negotiating, std::ptrdiff_t(lines().size()));
  const Json decided = lines()[static_cast<std::size_t>(negotiating)]["payload"];
  EXPECT_EQ(decided["controlAllowed"], true);
  EXPECT_EQ(decided["approvalInWindow"], false);
  EXPECT_EQ(decided["decisionDeadlineMs"], nullptr);
}

TEST_F(IncomingRequest, TheDecliningPersonAndTheClockAreAnsweredWithARejectAndRecorded) {
  struct Case {
    const char* name;
    std::optional<SessionCommand> command;  // none: nobody decides
    RejectReason sent;
    EndKind end;
    HistoryOutcome recorded;
  };
  const Case cases[] = {
      {"declined", command::Respond{.accept = false, .allow_control = true}, RejectReason::declined, EndKind::declined,
       HistoryOutcome::Rejected},
      {"ended", command::End{}, RejectReason::declined, EndKind::declined, HistoryOutcome::Rejected},
      {"nobody", std::nullopt, RejectReason::timeout, EndKind::timeout, HistoryOutcome::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& viewer = request(true, c.command ? 30s : 300ms);
    const auto pending = asked();
    if (c.command) {
      ASSERT_TRUE(sessions_->send_command(pending.id, *c.command));
    }

    auto refused = viewer.next();
    ASSERT_TRUE(refused.item);
    EXPECT_EQ(*refused.item, SignalMessage(signaling::Reject{c.sent}));
    EXPECT_TRUE(viewer.next().ended);
    const auto end = ended();
    EXPECT_EQ(end.end->kind, c.end);
    EXPECT_FALSE(end.control_allowed);
    const auto [destroyed, published] = order_of("destroyApproval", "ended");
    EXPECT_LT(destroyed, published);
    ASSERT_FALSE(history().empty());
    EXPECT_EQ(history().front().outcome, c.recorded);
    EXPECT_EQ(history().front().direction, storage::history::HistoryDirection::Incoming);
    next_case();
  }
  EXPECT_EQ(history().size(), 3u);
}

TEST_F(IncomingRequest, AViewerThatGivesUpWhileThePersonDecidesIsAnsweredWithNothing) {
  struct Case {
    const char* name;
    std::optional<SignalMessage> said;  // none: the connection drops
    SessionEndReason end;
  };
  const Case cases[] = {
      {"bye", SignalMessage(signaling::Bye{signaling::ByeReason::ended}), end_reason(EndKind::cancelled)},
      {"dropped", std::nullopt, end_reason(EndKind::cancelled)},
      {"reject", SignalMessage(signaling::Reject{RejectReason::busy}), end_reason(EndKind::busy)},
      {"ended by the server", SignalMessage(signaling::Ended{end_reason(EndKind::offline)}), end_reason(EndKind::offline)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& viewer = request();
    asked();
    if (c.said) viewer.say(*c.said);
    else viewer.hang_up();
    EXPECT_EQ(ended().end, c.end);
    const auto heard = viewer.next(100ms);
    EXPECT_FALSE(heard.item);
    EXPECT_EQ(lines_with("shell").back(), Json({{"shell", "destroyApproval"}}));
    next_case();
  }
}

TEST_F(IncomingRequest, WhatMeansNothingBeforeTheDecisionChangesNothing) {
  auto& viewer = request();
  const auto pending = asked();
  const auto published = lines_with("event").size();
  ASSERT_TRUE(sessions_->send_command(pending.id, command::SetControl{true}));
  ASSERT_TRUE(sessions_->send_command(pending.id, command::Answer{"v=0"}));
  viewer.say(signaling::Offer{"v=0"});
  viewer.say(signaling::Hello{.remote_id = kViewerId, .name = "again"});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(snapshot(), pending);
  EXPECT_EQ(lines_with("event").size(), published);
  EXPECT_FALSE(viewer.next(50ms).item);
}

TEST_F(IncomingRequest, TurnedOffOrUnreadableIncomingConnectionsAreRefusedWithoutASession) {
  (**base::write(state_->settings)).allow_incoming = false;
  auto& first = request();
  ASSERT_EQ(done_.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(*first.next().item, SignalMessage(signaling::Reject{RejectReason::disabled}));
  next_case();

  // A settings lock that a failed change left poisoned admits nobody either.
  try {
    auto held = base::write(state_->settings);
    (**held).allow_incoming = true;
    throw std::runtime_error("a change failed half-way");
  } catch (const std::runtime_error&) {
  }
  auto& second = request();
  ASSERT_EQ(done_.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(*second.next().item, SignalMessage(signaling::Reject{RejectReason::disabled}));
  EXPECT_TRUE(second.next().ended);

  EXPECT_FALSE(snapshot());
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(lines().empty());
}

TEST_F(IncomingRequest, ASecondRequestIsBusyAndLeavesTheFirstAlone) {
  request();
  const auto first = asked();
  const auto published = settled_line_count();
  auto& second = request(false);
  ASSERT_EQ(others_.back().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(*second.next().item, SignalMessage(signaling::Reject{RejectReason::busy}));
  EXPECT_EQ(snapshot()->id, first.id);
  EXPECT_EQ(snapshot()->phase, SessionPhase::awaiting_approval);
  EXPECT_EQ(lines().size(), published);
}

class IncomingRequestWithoutWindow : public IncomingRequest {
 protected:
  IncomingRequestWithoutWindow() : IncomingRequest(std::string("no display")) {}
};

TEST_F(IncomingRequestWithoutWindow, TheMainWindowAsksWhenTheApprovalWindowCannotBeBuilt) {
  request();
  asked();
  EXPECT_EQ(lines_with("shell"),
            (std::vector<Json>{{{"shell", "showMain"}}, {{"shell", "attention"}, {"window", "main"}}}));
  EXPECT_FALSE(snapshot()->approval_in_window);
}

TEST_F(IncomingRequest, ThroughTheServerTheAcceptedRequestWaitsForTheRelaysAndCanStillEnd) {
  struct Case {
    const char* name;
    std::optional<SignalMessage> said;  // none: the person ends the session
    bool hang_up;
    SessionEndReason end;
  };
  const Case cases[] = {
      {"ended here", std::nullopt, false, end_reason(EndKind::local_ended)},
      {"bye", SignalMessage(signaling::Bye{signaling::ByeReason::ended}), false, end_reason(EndKind::remote_ended)},
      {"dropped", std::nullopt, true, end_reason(EndKind::connection_lost)},
      {"ended by the server", SignalMessage(signaling::Ended{error_end("gone")}), false, error_end("gone")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& viewer = request(false);
    const auto pending = asked();
    EXPECT_TRUE(pending.via_server);
    respond(pending, true);
    ASSERT_TRUE(viewer.next().item);  // the accept
    // Neither the viewer's early messages nor other commands end the wait.
    viewer.say(signaling::Offer{"v=0"});
    ASSERT_TRUE(sessions_->send_command(pending.id, command::SetControl{true}));
    EXPECT_FALSE(viewer.next(100ms).item);

    if (c.said) viewer.say(*c.said);
    else if (c.hang_up) viewer.hang_up();
    else ASSERT_TRUE(sessions_->send_command(pending.id, command::End{}));
    EXPECT_EQ(ended().end, c.end);
    const auto parting = viewer.next(100ms);
    if (!c.said && !c.hang_up) {
      // Sent and then closed: the server's connection carries it before it goes.
      ASSERT_TRUE(parting.item);
      EXPECT_EQ(*parting.item, SignalMessage(signaling::Bye{signaling::ByeReason::ended}));
      EXPECT_TRUE(viewer.next().ended);
    } else {
      EXPECT_FALSE(parting.item);
    }
    next_case();
  }
}

TEST_F(IncomingRequest, AnAcceptanceWithoutThisComputersIdIsAnsweredBusyAndEndsWithTheError) {
  auto& viewer = request();
  const auto pending = asked();
  // A change of the identity that failed half-way leaves its lock poisoned.
  try {
    auto held = base::write(state_->identity);
    throw std::runtime_error("a change failed half-way");
  } catch (const std::runtime_error&) {
  }
  respond(pending, true);
  const auto answer = viewer.next();
  ASSERT_TRUE(answer.item);
  EXPECT_EQ(*answer.item, SignalMessage(signaling::Reject{RejectReason::busy}));
  EXPECT_TRUE(viewer.next().ended);
  EXPECT_EQ(ended().end, error_end("cannot read this computer's ID: " + base::poisoned_error().text()));
}

TEST_F(IncomingRequest, ThroughTheServerTheSessionsRelaysHandItToTheHostSession) {
  auto& viewer = request(false);
  respond(asked(), true);
  ASSERT_TRUE(viewer.next().item);  // the accept
  viewer.say(signaling::IceServers{{{.urls = {"stun:127.0.0.1:9"}}}});  // nothing answers there
  const auto offer = viewer.next();
  ASSERT_TRUE(offer.item);
  EXPECT_EQ(offer.item->kind_name(), "offer");
}

TEST_F(IncomingRequest, TheWaitTakesTheCommandThenTheMessageThenTheDeadline) {
  auto ends = channel_pair(app_.runtime(), std::nullopt);
  auto& channel = ends.first;
  auto commands = make_command_channel(app_.runtime());
  auto& receiver = commands.second;
  const command::Respond respond{.accept = true};
  SessionCommand queued = respond;
  commands.first.try_push(queued);
  ends.second.say(signaling::Bye{signaling::ByeReason::ended});
  auto step = [&] {
    return asio::co_spawn(asio::make_strand(app_.runtime()),
                          select_step(std::chrono::steady_clock::now() - 1s, channel, receiver), asio::use_future)
        .get();
  };
  const Step first = step();
  ASSERT_TRUE(std::holds_alternative<step::Command>(first));
  const auto& taken = std::get<step::Command>(first).command;
  ASSERT_TRUE(taken && std::holds_alternative<command::Respond>(*taken));
  EXPECT_EQ(std::get<command::Respond>(*taken), respond);
  EXPECT_TRUE(std::holds_alternative<step::Message>(step()));
  EXPECT_TRUE(std::holds_alternative<step::Deadline>(step()));
  commands.first.release();
  const Step closed = step();
  ASSERT_TRUE(std::holds_alternative<step::Command>(closed));
  EXPECT_FALSE(std::get<step::Command>(closed).command);
}

TEST_F(IncomingRequest, ClosingTheApprovalWindowDeclinesOnlyARequestAwaitingTheDecision) {
  const struct {
    SessionRole role;
    SessionPhase phase;
    bool declined;
  } cases[] = {{SessionRole::host, SessionPhase::awaiting_approval, true},
               {SessionRole::host, SessionPhase::negotiating, false},
               {SessionRole::viewer, SessionPhase::awaiting_approval, false}};
  for (const auto& c : cases) {
    const auto session = start(c.role, c.phase);
    approval::decline_on_window_close(app_);
    auto taken = receiver_->try_pop();
    const auto* respond = taken.item ? std::get_if<command::Respond>(&*taken.item) : nullptr;
    EXPECT_EQ(respond != nullptr, c.declined);
    EXPECT_EQ(taken.item.has_value(), c.declined);
    if (respond) {
      EXPECT_EQ(*respond, (command::Respond{.accept = false, .allow_control = false}));
    }
    sessions_->finish(session.id, end_reason(EndKind::local_ended));
  }
  // After the end there is nothing to decline.
  approval::decline_on_window_close(app_);
}

}  // namespace
}  // namespace ovindra::session::host
