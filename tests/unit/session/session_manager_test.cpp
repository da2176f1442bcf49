#include "session/session_manager.hpp"

#include <gtest/gtest.h>

#include "session/host/verification_code.hpp"
#include "unit/session/session_fixture.hpp"
#include "utils/uuid_text.hpp"

namespace ovindra::session {
namespace {

using storage::history::HistoryOutcome;

class SessionManagerTest : public SessionFixture {};

TEST_F(SessionManagerTest, ASecondStartIsRefusedAndLeavesTheCurrentSessionAlone) {
  const auto first = start(SessionRole::host, SessionPhase::awaiting_approval, {.remote_id = id(123456789)});
  auto [sender, receiver] = make_command_channel(app_.runtime());
  auto refused = sessions_->start(SessionRole::viewer, SessionPhase::connecting, {}, std::move(sender));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  // The refused caller's task sees its channel closed at once.
  EXPECT_TRUE(receiver.try_pop().ended);

  EXPECT_EQ(**sessions_->snapshot(), first);
  ASSERT_TRUE(sessions_->send_command(first.id, command::End{}));
  EXPECT_TRUE(std::holds_alternative<command::End>(*receiver_->try_pop().item));
  EXPECT_EQ(changes().size(), 1u);
}

TEST_F(SessionManagerTest, EachChangePublishesTheWholeSnapshotAndStaleIdsChangeNothing) {
  const auto session = start(SessionRole::viewer, SessionPhase::resolving, {.remote_id = id(123456789)});
  sessions_->mark_connecting_via_server(session.id);
  sessions_->set_offer(session.id, "v=0");
  sessions_->set_ice_servers(session.id, {{.urls = {"turn:relay.example:3478"}, .username = "u", .credential = "c"}});

  auto stale = session.id;
  stale.data[0] ^= 1;
  sessions_->set_phase(stale, SessionPhase::active);
  sessions_->finish(stale, end_reason(EndKind::local_ended));
  EXPECT_FALSE(sessions_->set_verification_code(stale, "123 456"));

  const auto published = changes();
  ASSERT_EQ(published.size(), 4u);
  EXPECT_EQ(published[1]["phase"], "connecting");
  EXPECT_EQ(published[1]["viaServer"], true);
  EXPECT_EQ(published[2]["offerSdp"], "v=0");
  EXPECT_EQ(published[2]["offerRevision"], 1);
  EXPECT_EQ(published[3]["iceServers"].dump(),
            R"([{"urls":["turn:relay.example:3478"],"username":"u","credential":"c"}])");
  EXPECT_EQ(published[3], to_json(**sessions_->snapshot()));
}

TEST_F(SessionManagerTest, FinishingKeepsTheEndedSnapshotUntilTheNextStartAndRecordsOneEntry) {
  const auto session = start(SessionRole::host, SessionPhase::awaiting_approval,
                             {.remote_id = id(123456789), .name = "Desk", .address = "192.168.1.20:47800"});
  sessions_->set_decision_deadline(session.id, 5000, true);
  sessions_->mark_approved(session.id, true);
  sessions_->mark_active(session.id);
  EXPECT_TRUE(sessions_->set_verification_code(session.id, "042 917"));
  EXPECT_FALSE(sessions_->set_verification_code(session.id, "042 917"));
  sessions_->set_peer_app_version(session.id, "0.2.0");

  sessions_->finish(session.id, end_reason(EndKind::remote_ended));
  sessions_->finish(session.id, end_reason(EndKind::error));

  const auto ended = **sessions_->snapshot();
  EXPECT_EQ(ended.phase, SessionPhase::ended);
  EXPECT_EQ(ended.end, end_reason(EndKind::remote_ended));
  EXPECT_FALSE(ended.verification_code);
  EXPECT_FALSE(ended.decision_deadline_ms);
  EXPECT_FALSE(ended.control_allowed);
  EXPECT_TRUE(ended.via_server);
  EXPECT_EQ(ended.peer_app_version, "0.2.0");
  ASSERT_TRUE(ended.connected_at_ms);
  EXPECT_EQ(changes().back(), to_json(ended));

  // The task takes what was queued, then sees the end of its channel.
  EXPECT_TRUE(receiver_->try_pop().ended);
  auto late = sessions_->send_command(session.id, command::End{});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().key(), "sessionEnded");

  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, session.id);
  EXPECT_EQ(entries[0].direction, storage::history::HistoryDirection::Incoming);
  EXPECT_EQ(entries[0].remote_name, "Desk");
  EXPECT_EQ(entries[0].started_at_ms, *ended.connected_at_ms);
  EXPECT_GE(entries[0].ended_at_ms, entries[0].started_at_ms);
  EXPECT_EQ(entries[0].outcome, HistoryOutcome::Completed);

  const auto next = start(SessionRole::viewer, SessionPhase::connecting, {});
  EXPECT_EQ((**sessions_->snapshot()).id, next.id);
}

TEST_F(SessionManagerTest, HistoryOutcomeFollowsTheEndAndWhetherTheSessionWasConnected) {
  struct Case {
    SessionEndReason end;
    bool connected;
    HistoryOutcome outcome;
  };
  const Case cases[] = {
      {end_reason(EndKind::local_ended), true, HistoryOutcome::Completed},
      {end_reason(EndKind::local_ended), false, HistoryOutcome::Cancelled},
      {end_reason(EndKind::declined), true, HistoryOutcome::Rejected},
      {end_reason(EndKind::declined), false, HistoryOutcome::Rejected},
      {end_reason(EndKind::connection_lost), true, HistoryOutcome::Interrupted},
      {end_reason(EndKind::connection_lost), false, HistoryOutcome::Failed},
      {end_reason(EndKind::timeout), true, HistoryOutcome::Cancelled},
      {error_end("encoder failed"), true, HistoryOutcome::Failed},
  };
  for (const auto& c : cases) {
    const auto session = start(SessionRole::host, SessionPhase::awaiting_approval, {.remote_id = id(123456789)});
    if (c.connected) sessions_->mark_active(session.id);
    sessions_->finish(session.id, c.end);
    const auto entry = history().front();
    EXPECT_EQ(entry.id, session.id);
    EXPECT_EQ(entry.outcome, c.outcome) << end_log_form(c.end) << " connected=" << c.connected;
    EXPECT_EQ(entry.error, c.end.kind == EndKind::error ? std::optional<std::string>("encoder failed") : std::nullopt);
  }
  // A peer whose Remote ID was never learned leaves no entry.
  const auto unnamed = start(SessionRole::viewer, SessionPhase::connecting, {.address = "192.168.1.20:47800"});
  sessions_->finish(unnamed.id, end_reason(EndKind::unreachable));
  EXPECT_EQ(history().size(), std::size(cases));
}

TEST_F(SessionManagerTest, AcceptanceKeepsTheKnownNameWhenTheNewOneCleansToNothing) {
  const auto session = start(SessionRole::viewer, SessionPhase::awaiting_approval, {.name = "Laptop"});
  sessions_->mark_accepted(session.id, id(987654321), " \x01\t ");
  auto snapshot = **sessions_->snapshot();
  EXPECT_EQ(snapshot.peer.name, "Laptop");
  EXPECT_EQ(snapshot.peer.remote_id, id(987654321));
  EXPECT_EQ(snapshot.phase, SessionPhase::negotiating);

  sessions_->mark_accepted(session.id, id(987654321), "  Office\x07 PC ");
  EXPECT_EQ((**sessions_->snapshot()).peer.name, "Office PC");
}

TEST_F(SessionManagerTest, ACommandAfterTheTaskDroppedItsChannelFindsTheSessionEnded) {
  const auto session = start(SessionRole::viewer, SessionPhase::connecting, {});
  receiver_.reset();
  auto sent = sessions_->send_command(session.id, command::CandidatesDone{});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_json().dump(),
            R"({"code":"validation","key":"sessionEnded","message":"This session has already ended"})");
}

TEST_F(SessionManagerTest, TheVerificationCodeIsPublishedOnceAndNotForAnEndedSession) {
  const std::string offer = "v=0\r\na=fingerprint:sha-256 AB:CD:EF\r\n";
  const std::string answer = "v=0\r\na=fingerprint:sha-256 01:23:45\r\n";
  const auto session = start(SessionRole::host, SessionPhase::negotiating, {.remote_id = id(123456789)});
  host::publish_verification_code(app_, session.id, offer, answer);
  host::publish_verification_code(app_, session.id, offer, answer);  // an ICE restart applies the answer again
  EXPECT_EQ((**sessions_->snapshot()).verification_code, host::verification_code(offer, answer));
  EXPECT_EQ(changes().size(), 2u);

  host::publish_verification_code(app_, session.id, offer, "v=0\r\n");  // no fingerprint: nothing stored
  sessions_->finish(session.id, end_reason(EndKind::local_ended));
  host::publish_verification_code(app_, session.id, offer, answer);
  EXPECT_EQ((**sessions_->snapshot()).verification_code, std::nullopt);
  EXPECT_EQ(changes().size(), 3u);
}

TEST_F(SessionManagerTest, LanStatusIsReplacedWholeAndRefreshDoesNothingWithoutAListener) {
  EXPECT_EQ(to_json(sessions_->lan_status()).dump(),
            R"({"port":null,"discoverable":false,"error":null,"duplicateIdAt":[]})");
  sessions_->set_lan_status({.port = 47800, .discoverable = true, .duplicate_id_at = {"192.168.1.7"}});
  EXPECT_EQ(to_json(sessions_->lan_status()).dump(),
            R"({"port":47800,"discoverable":true,"error":null,"duplicateIdAt":["192.168.1.7"]})");
  // No discovery handle is stored: nothing to advertise with, and nothing fails.
  sessions_->refresh_lan_advertisement();
  EXPECT_EQ(*sessions_->discovery(), nullptr);
}

}  // namespace
}  // namespace ovindra::session
