// The session commands as the page calls them, through the headless driver.

#include <gtest/gtest.h>

#include <string>

#include "integration/session/scripted_lan_host.hpp"
#include "integration/session/session_harness_test.hpp"

namespace ovindra::testing {
namespace {

using Json = nlohmann::ordered_json;

const std::vector<std::string> kSnapshotKeys = {
    "id",           "role",          "phase",          "peer",          "createdAtMs",    "connectedAtMs",
    "decisionDeadlineMs", "offerSdp", "offerRevision", "relayOnly",     "viaServer",      "iceServers",
    "controlAllowed", "verificationCode", "approvalInWindow", "peerAppVersion", "end"};

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class SessionCommands : public SessionHarnessTest {
 protected:
  void SetUp() override {
    SessionHarnessTest::SetUp();
    start_harness();
  }
};

TEST_F(SessionCommands, ARemoteIdStartsResolvingAndEndsWithoutTheLanLookUpIntoTheHistory) {
  EXPECT_EQ(call("get_session")["result"], Json(nullptr));
  const std::string target = other_id().substr(0, 3) + " " + other_id().substr(3, 3) + " " + other_id().substr(6);
  const Json answer = call("connect_to_device", {{"target", target}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json& first = answer["result"];
  EXPECT_EQ(keys_of(first), kSnapshotKeys);
  EXPECT_EQ(first["role"], "viewer");
  EXPECT_EQ(first["phase"], "resolving");  // the rendezvous server is not online
  EXPECT_EQ(first["peer"].dump(), R"({"remoteId":")" + other_id() + R"(","name":null,"address":null})");
  EXPECT_EQ(first["id"].get<std::string>().size(), 36u);

  // The driver runs no LAN listener, so there is no discovery service to look the ID up with.
  const Json ended = ended_session();
  EXPECT_EQ(ended["id"], first["id"]);
  EXPECT_EQ(ended["end"].dump(), R"({"kind":"discoveryUnavailable"})");
  EXPECT_EQ(call("get_session")["result"], ended);

  const auto published = changes();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0], first);
  EXPECT_EQ(published[1], ended);
  for (const auto& payload : published) EXPECT_EQ(keys_of(payload), kSnapshotKeys);

  // The entry is written right after the end is published.
  Json history;
  session_when([&](const Json&) { return !(history = call("list_history")["result"]).empty(); });
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["id"], first["id"]);
  EXPECT_EQ(history[0]["remoteId"], other_id());
  EXPECT_EQ(history[0]["direction"], "outgoing");
  EXPECT_EQ(history[0]["outcome"], "failed");
}

TEST_F(SessionCommands, TargetsThatCannotBeReachedAreRefusedBeforeAnySessionStarts) {
  const std::pair<std::string, const char*> cases[] = {
      {own_id_, "ownId"},
      {own_id_.substr(0, 3) + "-" + own_id_.substr(3, 3) + "-" + own_id_.substr(6), "ownId"},
      {"192.168.001.20", "invalidTarget"},
      {"192.168.1.20:65536", "invalidTarget"},
      {"12345678", "remoteIdDigits"},
  };
  for (const auto& [target, key] : cases) {
    const Json answer = call("connect_to_device", {{"target", target}});
    EXPECT_EQ(answer["ok"], false) << target;
    EXPECT_EQ(answer["error"]["code"], "validation") << target;
    EXPECT_EQ(answer["error"]["key"], key) << target;
  }
  EXPECT_EQ(call("get_session")["result"], Json(nullptr));
  EXPECT_TRUE(changes().empty());
}

TEST_F(SessionCommands, AnAddressSessionIntroducesItselfHoldsTheSlotAndEndsOnEndWithoutHistory) {
  ScriptedLanHost peer;
  const std::string address = peer.target();
  const Json first = call("connect_to_device", {{"target", "  " + address + " "}})["result"];
  EXPECT_EQ(first["phase"], "connecting");
  EXPECT_EQ(first["peer"]["address"], address);

  peer.accept();
  const Json hello = peer.read_message();
  EXPECT_EQ(hello["type"], "hello");
  EXPECT_EQ(hello["remoteId"], own_id_);
  EXPECT_FALSE(hello.contains("targetId") && !hello["targetId"].is_null());

  const Json waiting = session_when([](const Json& snapshot) { return snapshot["phase"] == "awaitingApproval"; });
  EXPECT_EQ(waiting["peer"]["address"], "127.0.0.1");

  // One session at a time; this computer's own ID is refused first even now.
  EXPECT_EQ(call("connect_to_device", {{"target", other_id()}})["error"]["key"], "sessionBusy");
  EXPECT_EQ(call("connect_to_device", {{"target", own_id_}})["error"]["key"], "ownId");
  EXPECT_EQ(call("get_session")["result"]["id"], first["id"]);

  std::string upper = first["id"].get<std::string>();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Json ending = call("end_session", {{"sessionId", upper}});
  EXPECT_EQ(ending["ok"], true);
  EXPECT_EQ(ending["result"], Json(nullptr));
  const Json ended = ended_session();
  EXPECT_EQ(ended["end"].dump(), R"({"kind":"cancelled"})");
  EXPECT_EQ(call("list_history")["result"], Json::array());

  // Connecting, the peer's address, relay only (off on the LAN), awaiting approval, ended: one
  // whole snapshot per change.
  const auto published = changes();
  ASSERT_EQ(published.size(), 6u);
  EXPECT_EQ(published[1]["phase"], "connecting");
  EXPECT_EQ(published[2]["peer"]["address"], "127.0.0.1");
  EXPECT_EQ(published[3]["relayOnly"], false);
  EXPECT_EQ(published[4]["phase"], "awaitingApproval");
  EXPECT_EQ(published[5], ended);
}

TEST_F(SessionCommands, AnAddressNobodyListensOnEndsUnreachable) {
  const Json first = call("connect_to_device", {{"target", "127.0.0.1:" + std::to_string(closed_port())}})["result"];
  const Json ended = ended_session();
  EXPECT_EQ(ended["id"], first["id"]);
  EXPECT_EQ(ended["end"].dump(), R"({"kind":"unreachable"})");
  EXPECT_EQ(call("list_history")["result"], Json::array());
}

TEST_F(SessionCommands, EndingWhileTheConnectionIsStillPendingCancelsAtOnce) {
  FullListener pending;
  const Json first = call("connect_to_device", {{"target", "127.0.0.1:" + std::to_string(pending.port())}})["result"];
  // An answer or a candidate that arrives this early is taken and dropped.
  EXPECT_EQ(call("send_session_answer", {{"sessionId", first["id"]}, {"sdp", "v=0\r\n"}})["ok"], true);
  EXPECT_EQ(call("end_session", {{"sessionId", first["id"]}})["ok"], true);
  // The attempt itself would give up only after 4 s, with `unreachable`.
  const Json ended = ended_session();
  EXPECT_EQ(ended["end"].dump(), R"({"kind":"cancelled"})");
  // Never connected: the address keeps its port and the host was never asked.
  EXPECT_EQ(ended["peer"]["address"], first["peer"]["address"]);
  for (const auto& change : changes()) EXPECT_NE(change["phase"], "awaitingApproval");
}

TEST_F(SessionCommands, EveryCommandForAnEndedSessionFindsItEndedInEachUuidForm) {
  const Json first = call("connect_to_device", {{"target", "127.0.0.1:" + std::to_string(closed_port())}})["result"];
  const Json ended = ended_session();
  ASSERT_EQ(ended["phase"], "ended");

  const std::string id = first["id"];
  std::string plain;
  for (char c : id)
    if (c != '-') plain += c;
  std::string upper = plain;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string forms[] = {upper, id, "{" + id + "}", "URN:UUID:" + id};
  const std::pair<const char*, Json> commands[] = {
      {"respond_to_request", {{"accept", true}, {"allowControl", true}}},
      {"set_remote_control", {{"allowed", false}}},
      {"send_session_answer", {{"sdp", "v=0\r\n"}}},
      {"send_session_candidate", {{"candidate", {{"candidate", "candidate:1 1 udp 1 10.0.0.1 5000 typ host"}}}}},
      {"send_session_candidates_done", Json::object()},
      {"report_viewer_state", {{"report", {{"state", "connected"}}}}},
      {"end_session", Json::object()},
  };
  for (const auto& form : forms) {
    for (const auto& [command, rest] : commands) {
      Json args = rest;
      args["sessionId"] = form;
      const Json answer = call(command, args);
      EXPECT_EQ(answer["error"].dump(),
                R"({"code":"validation","key":"sessionEnded","message":"This session has already ended"})")
          << command << " " << form;
    }
  }
  // The ended session stays visible.
  EXPECT_EQ(call("get_session")["result"], ended);
}

}  // namespace
}  // namespace ovindra::testing
