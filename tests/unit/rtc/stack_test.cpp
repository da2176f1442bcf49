// The whole stack against a scripted browser in simulated time: ICE, DTLS, SCTP, channels.

#include <gtest/gtest.h>

#include <algorithm>

#include "unit/rtc/session.hpp"

namespace ovindra::rtc {
namespace {

using namespace std::chrono_literals;
using namespace testing;

TEST(RtcStack, ConnectsThroughAPeerReflexiveCandidateAndOpensTheInputChannel) {
  Session session;
  ASSERT_TRUE(session.answer());
  // The answer has only an mDNS candidate, so the stack waits for the browser's check.
  session.link.run_for(2s);
  EXPECT_EQ(session.browser.checks_seen, 0);
  session.browser.send_check(session.local, session.link.now());
  ASSERT_TRUE(session.open_input());

  // The stack's response tells the browser which address its check came from; the stack itself
  // learned that address only from the check.
  EXPECT_EQ(session.browser.last_mapped, address("10.0.0.2:5000"));
  EXPECT_GE(session.browser.nominations_seen, 1);
  const auto states = ice_states(session.link.events);
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], IceState::Checking);
  // Nomination may already be done when the first pair works, so either state can follow Checking.
  EXPECT_TRUE(states[1] == IceState::Connected || states[1] == IceState::Completed);
  EXPECT_EQ(events_of<EvConnected>(session.link.events).size(), 1u);
  const auto open = events_of<EvChannelOpen>(session.link.events);
  EXPECT_EQ(open[0].id, session.input);
  EXPECT_EQ(open[0].label, "input");
  // As DTLS server the stack opens odd streams.
  EXPECT_EQ(session.browser_stream() % 2, 1);
  // The session has one local candidate, so every datagram has to leave from it, and none may
  // exceed 1200 bytes, handshake included.
  for (const auto& transmit : session.link.sent) {
    EXPECT_EQ(transmit.source, session.local);
    EXPECT_LE(transmit.bytes.size(), 1200u);
  }
}

TEST(RtcStack, AnswersAClientHelloThatArrivedBeforeTheAnswerWithoutWaitingForARetransmission) {
  // Makes the browser start DTLS as soon as its check is answered, ahead of the stack accepting
  // the answer.
  Session session({.address = address("10.0.0.2:5000"), .dtls_on_first_response = true});
  // The answer is made now but held back until after the ClientHello, which reproduces signalling
  // that is slower than the media path.
  auto answer = parse_answer(session.browser.answer(session.offer));
  ASSERT_TRUE(answer);
  session.browser.send_check(session.local, session.link.now());
  session.link.run_for(20ms);  // the browser's ClientHello reaches the stack before the answer
  ASSERT_TRUE(session.stack.accept_answer(*session.pending, *answer));
  const auto answered = session.link.now();
  ASSERT_TRUE(session.open_input());
  // The first DTLS retransmission would come after a second.
  EXPECT_LT(session.link.now() - answered, 500ms);
}

TEST(RtcStack, CarriesAThousandTextMessagesEachWayInOrder) {
  Session session;
  ASSERT_TRUE(session.answer());
  session.browser.send_check(session.local, session.link.now());
  ASSERT_TRUE(session.open_input());
  const auto stream = session.browser_stream();

  int sent_by_stack = 0, sent_by_browser = 0;
  // Both counts go over the complete event lists on each call, so they are totals and not
  // increments.
  const auto received_by_stack = [&] { return events_of<EvChannelData>(session.link.events).size(); };
  const auto received_by_browser = [&] {
    return std::count_if(session.browser.events.begin(), session.browser.events.end(),
                         [](const auto& e) { return std::holds_alternative<sctp::ChannelMessage>(e); });
  };
  ASSERT_TRUE(session.link.run_until(
      [&] {
        while (sent_by_stack < 1000) {
          const auto taken = session.stack.channel(session.input)->write(false, text_bytes("s" + std::to_string(sent_by_stack)));
          // A message that was not taken does not advance the counter, so the same text is tried
          // again after the link has moved some data.
          if (!taken || !*taken) break;
          ++sent_by_stack;
        }
        while (sent_by_browser < 1000 && session.browser.send_text(stream, "b" + std::to_string(sent_by_browser)))
          ++sent_by_browser;
        return received_by_stack() == 1000 && received_by_browser() == 1000;
      },
      30s));

  const auto at_stack = events_of<EvChannelData>(session.link.events);
  // Each message carries its index, so comparing by position finds loss, duplicates and reordering
  // alike.
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(at_stack[i].data, text_bytes("b" + std::to_string(i)));
    EXPECT_FALSE(at_stack[i].binary);
  }
  int i = 0;
  // The browser's list holds other events too, so i advances only on messages.
  for (const auto& event : session.browser.events) {
    if (const auto* message = std::get_if<sctp::ChannelMessage>(&event)) {
      EXPECT_EQ(message->data, text_bytes("s" + std::to_string(i++)));
    }
  }
}

TEST(RtcStack, ChecksAHostCandidateOfTheAnswerWithoutWaiting) {
  // Here the answer offers a host candidate. The test never calls send_check(), so the stack has
  // to begin on its own.
  Session session({address("10.0.0.2:5000"), true});
  ASSERT_TRUE(session.answer());
  ASSERT_TRUE(session.open_input());
  EXPECT_GE(session.browser.checks_seen, 1);
}

TEST(RtcStack, RefusesAPeerWhoseCertificateIsNotTheAnswersFingerprint) {
  // The last option makes the browser present a certificate that does not match the fingerprint in
  // its answer; the rest is as in the working case.
  Session session({address("10.0.0.2:5000"), true, "active", true});
  ASSERT_TRUE(session.answer());
  // The wait runs out without a channel, and neither side may regard the connection as
  // established.
  EXPECT_FALSE(session.open_input());
  EXPECT_TRUE(events_of<EvConnected>(session.link.events).empty());
  EXPECT_FALSE(session.browser.dtls_established());
}

TEST(RtcStack, IsTheDtlsClientForAPassiveAnswerAndOpensEvenStreams) {
  // A passive answer leaves the DTLS client role to the stack. WebRTC ties stream parity to that
  // role: even ids for the client, odd for the server, so both ends can open channels without a
  // clash.
  Session session({address("10.0.0.2:5000"), true, "passive"});
  ASSERT_TRUE(session.answer());
  ASSERT_TRUE(session.open_input());
  EXPECT_EQ(session.browser_stream() % 2, 0);
}

TEST(RtcStack, ReportsClosedWhenThePeerSendsCloseNotify) {
  Session session;
  ASSERT_TRUE(session.answer());
  session.browser.send_check(session.local, session.link.now());
  ASSERT_TRUE(session.open_input());
  // The browser ends the connection here; the stack has to notice from the alert alone.
  session.browser.close_dtls();
  ASSERT_TRUE(session.link.run_until([&] { return !events_of<EvClosed>(session.link.events).empty(); }, 2s));
}

TEST(RtcStack, CloseAbortsTheAssociationAndSendsCloseNotify) {
  Session session;
  ASSERT_TRUE(session.answer());
  session.browser.send_check(session.local, session.link.now());
  ASSERT_TRUE(session.open_input());
  ASSERT_TRUE(session.stack.close());
  // close() only starts the shutdown; the link has to run for its last datagrams to reach the
  // browser.
  session.link.run_for(100ms);
  EXPECT_TRUE(session.browser.got_close_notify());
  // Either event shows that the browser saw its channel end, so the order of the abort and the
  // DTLS alert does not matter.
  EXPECT_TRUE(std::any_of(session.browser.events.begin(), session.browser.events.end(), [](const auto& e) {
    return std::holds_alternative<sctp::AssociationLost>(e) || std::holds_alternative<sctp::ChannelClosed>(e);
  }));
  EXPECT_EQ(ice_states(session.link.events).back(), IceState::Closed);
  EXPECT_EQ(session.stack.channel(session.input), nullptr);
}

TEST(RtcStack, IceRestartReconnectsWithNewCredentialsAndKeepsTheChannel) {
  Session session;
  ASSERT_TRUE(session.answer());
  session.browser.send_check(session.local, session.link.now());
  ASSERT_TRUE(session.open_input());
  // Kept from before apply(), which replaces the credentials.
  const auto old_ufrag = session.stack.local_ice_ufrag();

  auto change = session.stack.sdp_api();
  change.ice_restart(true);
  auto restarted = change.apply();
  ASSERT_TRUE(restarted);
  EXPECT_NE(session.stack.local_ice_ufrag(), old_ufrag);
  EXPECT_NE(restarted->first.text().find("a=ice-ufrag:" + session.stack.local_ice_ufrag()), std::string::npos);
  EXPECT_NE(restarted->first.text().find("a=candidate:"), std::string::npos);
  // Comes before the browser answers, so that the new answer belongs to the restarted session.
  session.browser.restart_ice();
  // Events pile up over the whole session. Only those after this position count, or the first
  // connection would satisfy the wait below.
  const auto before = session.link.events.size();
  // Uses the pending offer of the restart; the one stored in the session belongs to the first
  // offer.
  ASSERT_TRUE(session.stack.accept_answer(restarted->second, *parse_answer(session.browser.answer(restarted->first.text()))));
  session.browser.send_check(session.local, session.link.now());
  ASSERT_TRUE(session.link.run_until(
      [&] {
        const std::vector<Event> after(session.link.events.begin() + static_cast<std::ptrdiff_t>(before), session.link.events.end());
        const auto states = ice_states(after);
        return std::find_if(states.begin(), states.end(), [](IceState s) {
                 return s == IceState::Connected || s == IceState::Completed;
               }) != states.end();
      },
      5s));
  const std::vector<Event> after(session.link.events.begin() + static_cast<std::ptrdiff_t>(before), session.link.events.end());
  EXPECT_EQ(ice_states(after).front(), IceState::Checking);
  // The channel id from before the restart still has to lead to a channel that takes data.
  EXPECT_TRUE(*session.stack.channel(session.input)->write(false, text_bytes("after restart")));
}

TEST(RtcStack, AnAnswerForAReplacedOfferIsRefused) {
  Session session;
  auto change = session.stack.sdp_api();
  change.ice_restart(true);
  // The second offer is never answered. Making it is enough to outdate the pending offer that
  // answer() passes to the stack.
  ASSERT_TRUE(change.apply());
  const auto refused = session.answer();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a newer offer replaced the one this answer is for");
}

TEST(RtcStack, SendFormatsFollowTheAnswer) {
  Session session;
  // Offered formats are listed before any answer, but none is marked as accepted yet.
  EXPECT_EQ(session.stack.send_formats(session.video).size(), 2u);
  EXPECT_FALSE(session.stack.send_formats(session.video)[0].accepted_by_answer);
  ASSERT_TRUE(session.answer());
  const auto formats = session.stack.send_formats(session.video);
  // The answer changes the flags, not the list: the format it left out stays, unaccepted.
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].pt, 108);
  EXPECT_TRUE(formats[0].accepted_by_answer);
  EXPECT_FALSE(formats[1].accepted_by_answer);
  EXPECT_TRUE(session.stack.send_formats("1").empty());
}

TEST(RtcStack, ReportsStatisticsOncePerInterval) {
  Session session;
  ASSERT_TRUE(session.answer());
  session.browser.send_check(session.local, session.link.now());
  ASSERT_TRUE(session.open_input());
  // Connecting takes simulated time and may already have produced reports, so only the increase is
  // compared: 3 seconds give 3.
  const auto before = events_of<EvPeerStats>(session.link.events).size();
  session.link.run_for(3s);
  const auto stats = events_of<EvPeerStats>(session.link.events);
  EXPECT_EQ(stats.size() - before, 3u);
  ASSERT_TRUE(stats.back().selected_pair);
  EXPECT_EQ(stats.back().selected_pair->first, session.local);
  EXPECT_EQ(stats.back().selected_pair->second, address("10.0.0.2:5000"));
  EXPECT_GT(stats.back().bytes_tx, 0u);
  EXPECT_TRUE(stats.back().rtt);
}

}  // namespace
}  // namespace ovindra::rtc
