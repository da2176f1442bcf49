// The ICE agent inside the stack against a scripted controlled peer, in simulated time.

#include <gtest/gtest.h>

#include "unit/rtc/session.hpp"

namespace ovindra::rtc {
namespace {

using namespace testing;

TEST(RtcIce, ConsentLossGoesDisconnectedThenFailedAndAnswersBringItBack) {
  Session session;
  session.connect();
  // Takes an index, which stays valid while run_for appends events. Each phase sets its own mark,
  // so states from an earlier phase are not counted again.
  const auto since = [&](std::size_t from) {
    return ice_states({session.link.events.begin() + static_cast<std::ptrdiff_t>(from), session.link.events.end()});
  };

  auto mark = session.link.events.size();
  session.browser.answers_checks = false;
  // Long enough to lose the connection but not to fail it: 6 s give Disconnected alone, while the
  // 31 s below go on to Failed.
  session.link.run_for(6s);
  EXPECT_EQ(since(mark), std::vector{IceState::Disconnected});

  mark = session.link.events.size();
  session.browser.answers_checks = true;
  session.link.run_for(3s);
  ASSERT_EQ(since(mark).size(), 1u);
  // Exactly one change of state is required, but either of the two connected states will do.
  EXPECT_TRUE(since(mark)[0] == IceState::Connected || since(mark)[0] == IceState::Completed);

  mark = session.link.events.size();
  session.browser.answers_checks = false;
  session.link.run_for(31s);
  EXPECT_EQ(since(mark), (std::vector{IceState::Disconnected, IceState::Failed}));
  // RFC 7675: once consent has expired nothing more goes to the peer.
  const auto sent = session.link.sent.size();
  session.link.run_for(5s);
  EXPECT_EQ(session.link.sent.size(), sent);
}

// RFC 8445 section 8.1.2: a check list whose pairs all failed has failed, also while the pair of
// the session before the restart still carries the data.
TEST(RtcIce, ARestartWhoseChecksAllFailEndsFailed) {
  Session session;
  session.connect();
  auto change = session.stack.sdp_api();
  change.ice_restart(true);
  // On success this holds a pair: the offer for the browser to answer, and the value accept_answer
  // takes along with that answer.
  auto restarted = change.apply();
  ASSERT_TRUE(restarted);
  session.browser.restart_ice();
  // The new answer names only an address nothing answers from, and the browser sends no new checks.
  auto answer = session.browser.answer(restarted->first.text());
  answer.insert(answer.find("a=candidate:"), "a=candidate:7 1 udp 2122260223 10.0.0.99 5000 typ host\r\n");
  // Marked before the answer is accepted, so that a move to Checking made inside accept_answer is
  // counted too.
  const auto mark = session.link.events.size();
  ASSERT_TRUE(session.stack.accept_answer(restarted->second, *parse_answer(answer)));
  session.link.run_for(12s);
  const std::vector<Event> after(session.link.events.begin() + static_cast<std::ptrdiff_t>(mark), session.link.events.end());
  EXPECT_EQ(ice_states(after), (std::vector{IceState::Checking, IceState::Failed}));
  // The old pair still carries the channel.
  EXPECT_TRUE(*session.stack.channel(session.input)->write(false, text_bytes("still here")));
  session.link.run_for(100ms);
  // The message must be the browser's latest event; get_if gives null for another kind, which the
  // assertion catches before the pointer is used.
  const auto* message = std::get_if<sctp::ChannelMessage>(&session.browser.events.back());
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(std::string(message->data.begin(), message->data.end()), "still here");
}

// Each case starts a fresh session, answered but not yet connected, and sends a check by hand. A
// pwd of nullopt stands for the right password.
TEST(RtcIce, AnswersOnlyAuthenticatedControlledChecks) {
  struct Case {
    const char* name;
    bool controlling;
    std::optional<std::string> pwd;
    int responses;
    int errors;
  };
  const Case cases[] = {
      {"a check under the right password is answered", false, std::nullopt, 1, 0},
      {"a check under another password is dropped", false, "notthestackspasswordatall", 0, 0},
      {"a controlling peer is told about the role conflict", true, std::nullopt, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    ASSERT_TRUE(session.answer());
    session.browser.send_check(session.local, session.link.now(), c.controlling, c.pwd);
    session.link.run_for(20ms);
    // Compares presence with expectation, so a success response where none is due fails just as a
    // missing one does.
    EXPECT_EQ(session.browser.last_mapped.has_value(), c.responses == 1);
    EXPECT_EQ(session.browser.error_responses, c.errors);
  }
}

TEST(RtcIce, ARelayedCandidateSendsFromTheRelayAddress) {
  Session session({address("10.0.0.2:5000"), true}, false);
  const auto relay = address("203.0.113.5:40000");
  ASSERT_TRUE(session.stack.add_local_candidate(*Candidate::relayed(relay, session.local, Protocol::Udp)));
  ASSERT_TRUE(session.answer());
  ASSERT_TRUE(session.open_input());
  ASSERT_FALSE(session.link.sent.empty());
  // The candidate was built from both the relay address and the local one, so this tells which of
  // the two the stack puts on its datagrams.
  for (const auto& transmit : session.link.sent) EXPECT_EQ(transmit.source, relay);
}

TEST(RtcIce, ChecksStopWhenTheirLocalCandidateIsWithdrawn) {
  Session session({address("10.0.0.2:5000"), true});
  // Unanswered checks keep the agent trying, so silence after the withdrawal cannot come from
  // checks that had already succeeded.
  session.browser.answers_checks = false;
  ASSERT_TRUE(session.answer());
  session.link.run_for(300ms);
  // Without this, a stack that never sent anything would pass too.
  ASSERT_FALSE(session.link.sent.empty());
  session.stack.invalidate_local_candidate(*Candidate::host(session.local, Protocol::Udp));
  // Counted after the withdrawal with no time run in between: what went out before is allowed, one
  // more datagram later is not.
  const auto sent = session.link.sent.size();
  session.link.run_for(3s);
  EXPECT_EQ(session.link.sent.size(), sent);
}

}  // namespace
}  // namespace ovindra::rtc
