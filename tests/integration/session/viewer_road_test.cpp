// The viewer's road over real TCP on loopback: the headless driver connects to a scripted host,
// relays its offer to the page's commands and back, and ends with the right reason.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "integration/session/scripted_lan_host.hpp"
#include "integration/session/session_harness_test.hpp"

namespace ovindra::testing {
namespace {

const std::string kOffer =
    "v=0\r\na=fingerprint:sha-256 AB:CD:EF:01\r\na=candidate:1 1 udp 2122 127.0.0.1 50000 typ host\r\n";
const std::string kAnswer = "v=0\r\na=fingerprint:sha-256 12:34:56:78\r\n";

class ViewerRoad : public SessionHarnessTest {
 protected:
  void SetUp() override {
    SessionHarnessTest::SetUp();
    start_harness();
  }

  // Connects the viewer to a new scripted host and reads its hello; the session awaits approval.
  Json connect_to_host() {
    host_.emplace();
    const Json first = call("connect_to_device", {{"target", host_->target()}})["result"];
    host_->accept();
    hello_ = host_->read_message();
    session_in("awaitingApproval");
    return first;
  }

  Json accept_message() { return {{"type", "accept"}, {"remoteId", other_id()}, {"name", "Scripted Host"}}; }
  Json with_session(const Json& first, Json args) {
    args["sessionId"] = first["id"];
    return call(args.contains("report") ? "report_viewer_state" : "send_session_answer", args);
  }

  std::optional<ScriptedLanHost> host_;
  Json hello_;
};

TEST_F(ViewerRoad, TheHostIsGreetedItsOfferAnsweredAndTheSessionRunsUntilTheViewerEndsIt) {
  const Json first = connect_to_host();
  const Json overview = call("get_device_overview")["result"];
  const std::string version = call("get_app_info")["result"]["version"];
  EXPECT_EQ(hello_.dump(), R"({"type":"hello","protocol":1,"remoteId":")" + own_id_ + R"(","name":)" +
                               Json(overview["computerName"]).dump() + R"(,"targetId":null,"appVersion":")" +
                               version + R"("})");

  host_->send(accept_message());
  const Json negotiating = session_in("negotiating");
  EXPECT_EQ(negotiating["peer"]["remoteId"], other_id());
  EXPECT_EQ(negotiating["peer"]["name"], "Scripted Host");
  EXPECT_EQ(negotiating["offerRevision"], 0);

  host_->send({{"type", "offer"}, {"sdp", kOffer}});
  const Json offered = session_when([](const Json& snapshot) { return snapshot["offerRevision"] == 1; });
  EXPECT_EQ(offered["offerSdp"], kOffer);

  // The page's candidates stay here on the LAN: the answer carries them.
  EXPECT_EQ(call("send_session_candidate", {{"sessionId", first["id"]},
                                            {"candidate", {{"candidate", "candidate:2 1 udp 1 127.0.0.1 4000 typ host"}}}})
                ["ok"],
            true);
  EXPECT_EQ(call("send_session_candidates_done", {{"sessionId", first["id"]}})["ok"], true);
  EXPECT_EQ(with_session(first, {{"sdp", kAnswer}})["ok"], true);
  EXPECT_EQ(host_->read_message(), (Json{{"type", "answer"}, {"sdp", kAnswer}}));

  EXPECT_EQ(with_session(first, {{"report", {{"state", "connected"}, {"connectionType", "direct"}}}})["ok"], true);
  const Json active = session_in("active");
  EXPECT_TRUE(active["connectedAtMs"].is_number());
  EXPECT_TRUE(std::regex_match(active["verificationCode"].get<std::string>(), std::regex("[0-9]{3} [0-9]{3}")));

  EXPECT_EQ(call("end_session", {{"sessionId", first["id"]}})["ok"], true);
  EXPECT_EQ(host_->read_message(), (Json{{"type", "bye"}, {"reason", "ended"}}));
  EXPECT_FALSE(host_->next_message());
  const Json ended = ended_session();
  EXPECT_EQ(ended["end"], (Json{{"kind", "localEnded"}}));
  const Json history = call("list_history")["result"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["remoteId"], other_id());
  EXPECT_EQ(history[0]["outcome"], "completed");
}

TEST_F(ViewerRoad, RefusalsAndFailuresEndWithTheirReasonAndTheHistoryKnowsTheHostOnceItAccepted) {
  struct Case {
    std::vector<Json> from_host;
    std::optional<Json> report;  // what the page reports after the offer
    std::string end;
    std::optional<std::string> bye;  // what the host hears last
    std::optional<std::string> outcome;
  };
  const auto reject = [](const char* reason) { return Json{{"type", "reject"}, {"reason", reason}}; };
  const Json offer{{"type", "offer"}, {"sdp", kOffer}};
  const Case cases[] = {
      {{reject("declined")}, std::nullopt, "declined", std::nullopt, std::nullopt},
      {{reject("timeout")}, std::nullopt, "timeout", std::nullopt, std::nullopt},
      {{reject("busy")}, std::nullopt, "busy", std::nullopt, std::nullopt},
      {{reject("wrongId")}, std::nullopt, "wrongId", std::nullopt, std::nullopt},
      {{reject("incompatible")}, std::nullopt, "incompatible", std::nullopt, std::nullopt},
      {{accept_message(), offer}, Json{{"state", "failed"}, {"reason", "setup"}, {"message", "bad SDP"}},
       "answerFailed", "error", "failed"},
      {{accept_message(), offer}, Json{{"state", "failed"}, {"reason", "noDirectPath"}, {"message", "ICE failed"}},
       "noDirectPath", "error", "failed"},
      {{accept_message(), Json{{"type", "bye"}, {"reason", "ended"}}}, std::nullopt, "remoteEnded", std::nullopt,
       "cancelled"},
  };
  std::size_t entries = 0;
  for (const auto& [from_host, report, end, bye, outcome] : cases) {
    const Json first = connect_to_host();
    for (const auto& message : from_host) host_->send(message);
    if (report) {
      session_when([](const Json& snapshot) { return snapshot["offerRevision"] == 1; });
      EXPECT_EQ(with_session(first, {{"report", *report}})["ok"], true);
    }
    const Json ended = ended_session();
    EXPECT_EQ(ended["end"], (Json{{"kind", end}})) << end;
    if (bye) {
      EXPECT_EQ(host_->read_message(), (Json{{"type", "bye"}, {"reason", *bye}})) << end;
    }
    EXPECT_FALSE(host_->next_message()) << end;

    const Json history = call("list_history")["result"];
    if (outcome) ++entries;
    ASSERT_EQ(history.size(), entries) << end;
    if (outcome) {
      EXPECT_EQ(history[0]["id"], first["id"]) << end;
      EXPECT_EQ(history[0]["outcome"], *outcome) << end;
    }
  }
}

TEST_F(ViewerRoad, AnAcceptedSessionWithoutAnOfferEndsAfterTwentySeconds) {
  const Json first = connect_to_host();
  host_->send(accept_message());
  const auto accepted_at = std::chrono::steady_clock::now();
  session_in("negotiating");
  const Json ended = ended_session(std::chrono::seconds(30));
  const auto waited = std::chrono::steady_clock::now() - accepted_at;
  EXPECT_EQ(ended["end"], (Json{{"kind", "noOffer"}}));
  EXPECT_GE(waited, std::chrono::seconds(20));
  EXPECT_EQ(host_->read_message(), (Json{{"type", "bye"}, {"reason", "error"}}));
  EXPECT_EQ(call("list_history")["result"][0]["outcome"], "failed");
}

TEST_F(ViewerRoad, BadFramesFromTheHostEndTheSessionAsALostConnectionWithALogLine) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {frame_of("{\"type\":\"offer\""), {"invalid signaling message, closing: "}},
      {frame_of(R"({"type":"candidate","candidate":"x"})"), {"invalid signaling message, closing: ", "candidate"}},
      {frame_of(R"({"type":"accept","remoteId":12345678,"name":"x"})"), {"invalid signaling message, closing: "}},
      {std::string("\x00\x01\x00\x01", 4), {"signaling connection ended: frame of 65537 bytes is outside the allowed range"}},
      {std::string("\x00\x00\x00\x00", 4), {"signaling connection ended: frame of 0 bytes is outside the allowed range"}},
  };
  for (const auto& [bytes, logged] : cases) {
    connect_to_host();
    host_->send_bytes(bytes);
    const Json ended = ended_session();
    EXPECT_EQ(ended["end"], (Json{{"kind", "connectionLost"}})) << logged[0];
    EXPECT_NE(log_line_with(logged), "") << logged[0];
  }
  EXPECT_EQ(call("list_history")["result"], Json::array());
}

TEST_F(ViewerRoad, AnOfferBeforeTheAcceptanceAndASecondAcceptanceAreLoggedAndIgnored) {
  const Json first = connect_to_host();
  host_->send({{"type", "offer"}, {"sdp", kOffer}});
  EXPECT_NE(log_line_with({"ignoring message before acceptance", "kind=offer"}), "");
  host_->send(accept_message());
  host_->send({{"type", "accept"}, {"remoteId", own_id_}, {"name", "Impostor"}});
  EXPECT_NE(log_line_with({"ignoring message during the session", "kind=accept"}), "");
  const Json negotiating = session_in("negotiating");
  EXPECT_TRUE(negotiating["offerSdp"].is_null());
  EXPECT_EQ(negotiating["peer"]["name"], "Scripted Host");

  host_->send({{"type", "offer"}, {"sdp", kOffer}});
  EXPECT_EQ(session_when([](const Json& snapshot) { return snapshot["offerRevision"] == 1; })["offerRevision"], 1);
  host_->send({{"type", "bye"}, {"reason", "error"}});
  EXPECT_EQ(ended_session()["end"], (Json{{"kind", "hostStartFailed"}}));
}

}  // namespace
}  // namespace ovindra::testing
