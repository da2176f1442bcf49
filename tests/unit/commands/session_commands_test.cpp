#include "commands/session_commands.hpp"

#include <gtest/gtest.h>

#include "session/web_records.hpp"
#include "unit/session/session_fixture.hpp"

namespace ovindra::commands {
namespace {

using session::SessionPhase;
using session::SessionRole;
namespace command = session::command;
using Json = nlohmann::ordered_json;

class SessionCommandsTest : public session::SessionFixture {
 protected:
  void SetUp() override { id_ = start(SessionRole::viewer, SessionPhase::negotiating).id; }

  // The one command the session's task received.
  session::SessionCommand received() {
    auto taken = receiver_->try_pop();
    EXPECT_TRUE(taken.item);
    EXPECT_FALSE(receiver_->try_pop().item);
    return taken.item ? std::move(*taken.item) : session::SessionCommand(command::End{});
  }

  boost::uuids::uuid id_{};
};

TEST_F(SessionCommandsTest, DecliningNeverGrantsControl) {
  const std::tuple<bool, std::optional<bool>, command::Respond> cases[] = {
      {false, true, {false, false}},
      {true, std::nullopt, {true, false}},
      {true, true, {true, true}},
  };
  for (const auto& [accept, allow, sent] : cases) {
    ASSERT_TRUE(respond_to_request(*sessions_, id_, accept, allow));
    EXPECT_EQ(std::get<command::Respond>(received()), sent);
  }
}

TEST_F(SessionCommandsTest, AnswersAndCandidatesAreCheckedBySizeAndPassedOnUnchanged) {
  ASSERT_TRUE(send_session_answer(*sessions_, id_, std::string(32768, 'a')));
  EXPECT_EQ(std::get<command::Answer>(received()).sdp.size(), 32768u);
  for (std::size_t size : {0u, 32769u}) {
    auto refused = send_session_answer(*sessions_, id_, std::string(size, 'a'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key(), "badAnswer");
  }

  const std::string spaced = std::string(1023, 'c') + " ";
  ASSERT_TRUE(send_session_candidate(*sessions_, id_, {.candidate = spaced}));
  EXPECT_EQ(std::get<command::Candidate>(received()).candidate.candidate, spaced);
  for (const std::string& text : {std::string("  \t "), std::string(1025, 'c')}) {
    auto refused = send_session_candidate(*sessions_, id_, {.candidate = text});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key(), "badCandidate");
  }
  // Refused arguments never reach the session.
  EXPECT_FALSE(receiver_->try_pop().item);
}

TEST_F(SessionCommandsTest, TheSessionTaskReadsCommandsInTheOrderSent) {
  ASSERT_TRUE(set_remote_control(*sessions_, id_, true));
  ASSERT_TRUE(send_session_candidates_done(*sessions_, id_));
  ASSERT_TRUE(report_viewer_state(*sessions_, id_, session::ViewerConnected{}));
  ASSERT_TRUE(end_session(*sessions_, id_));
  EXPECT_EQ(std::get<command::SetControl>(*receiver_->try_pop().item), command::SetControl{true});
  EXPECT_TRUE(std::holds_alternative<command::CandidatesDone>(*receiver_->try_pop().item));
  EXPECT_TRUE(std::holds_alternative<command::Report>(*receiver_->try_pop().item));
  EXPECT_TRUE(std::holds_alternative<command::End>(*receiver_->try_pop().item));
}

TEST(WebRecords, CandidatesReadTheirFourKeysAndIgnoreOthers) {
  auto full = session::read_web_candidate(Json::parse(
      R"({"candidate":"candidate:1 1 udp 1 10.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":4294967295,)"
      R"("usernameFragment":"abcd","extra":[1]})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->sdp_mid, "0");
  EXPECT_EQ(full->sdp_m_line_index, 4294967295u);
  EXPECT_EQ(full->username_fragment, "abcd");

  auto bare = session::read_web_candidate(Json::parse(R"({"candidate":"c","sdpMid":null})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (signaling::WebCandidate{.candidate = "c"}));

  for (const char* refused : {R"({"sdpMid":"0"})", R"({"candidate":1})", R"({"candidate":"c","sdpMLineIndex":-1})",
                              R"({"candidate":"c","sdpMLineIndex":1.5})", R"({"candidate":"c","sdpMLineIndex":4294967296})",
                              R"("candidate")"})
    EXPECT_FALSE(session::read_web_candidate(Json::parse(refused))) << refused;
}

TEST(WebRecords, ReportsAreTaggedByState) {
  auto connected = session::read_viewer_report(Json::parse(R"({"state":"connected"})"));
  ASSERT_TRUE(connected);
  EXPECT_EQ(std::get<session::ViewerConnected>(*connected).connection_type, signaling::ConnectionType::unknown);

  auto relayed = session::read_viewer_report(Json::parse(R"({"state":"connected","connectionType":"relay"})"));
  EXPECT_EQ(std::get<session::ViewerConnected>(*relayed).connection_type, signaling::ConnectionType::relay);

  auto failed = session::read_viewer_report(Json::parse(R"({"state":"failed","reason":"setup","message":"no codec"})"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(std::get<session::ViewerFailed>(*failed),
            (session::ViewerFailed{session::ViewerFailReason::setup, "no codec"}));

  for (const char* refused : {R"({})", R"({"state":"gone"})", R"({"state":"failed","reason":"setup"})",
                              R"({"state":"failed","message":"m"})", R"({"state":"failed","reason":"x","message":"m"})",
                              R"({"state":"connected","connectionType":"lan"})"})
    EXPECT_FALSE(session::read_viewer_report(Json::parse(refused))) << refused;
}

}  // namespace
}  // namespace ovindra::commands
