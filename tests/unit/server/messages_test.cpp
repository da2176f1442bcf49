#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "server/messages/envelope.hpp"
#include "server/messages/payloads.hpp"
#include "signaling/ice_server_text.hpp"

namespace ovindra::server::messages {
namespace {

TEST(Outgoing, WritesTheKeysInOrderWithSessionIdOnlyWhenThereIsOne) {
  auto plain = Outgoing::encode("device.heartbeat", std::nullopt, payload::empty());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->text, R"({"protocol_version":1,"type":"device.heartbeat","request_id":")" + plain->request_id +
                             R"(","payload":{}})");
  auto in_session = Outgoing::encode("session.offer", std::string("abc"), to_json(Sdp{"v=0\r\n"}));
  ASSERT_TRUE(in_session);
  EXPECT_EQ(in_session->text, R"({"protocol_version":1,"type":"session.offer","request_id":")" +
                                  in_session->request_id + R"(","session_id":"abc","payload":{"sdp":"v=0\r\n"}})");
  auto registering = Outgoing::encode("device.register", std::nullopt, payload::device_register("Büro", "Debian", "0.2.0"));
  ASSERT_TRUE(registering);
  EXPECT_NE(registering->text.find(R"("payload":{"device_name":"Büro","os_version":"Debian","client_version":"0.2.0"})"),
            std::string::npos);
}

TEST(Outgoing, GivesEveryMessageItsOwnVersionFourRequestId) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto message = Outgoing::encode("device.heartbeat", std::nullopt, payload::empty());
    ASSERT_TRUE(message);
    EXPECT_TRUE(std::regex_match(message->request_id, form)) << message->request_id;
    seen.insert(message->request_id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Outgoing, RefusesTextThatIsNoUtf8) {
  auto message = Outgoing::encode("session.offer", std::string("abc"), to_json(Sdp{"\xff"}));
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error(), "a text is not valid UTF-8");
}

TEST(Outgoing, LeavesAbsentCandidateFieldsOut) {
  EXPECT_EQ(to_json(IceCandidate{"candidate:1"}).dump(), R"({"candidate":"candidate:1"})");
  EXPECT_EQ(to_json(IceCandidate{"c", "0", 0, "uf"}).dump(),
            R"({"candidate":"c","sdp_mid":"0","sdp_m_line_index":0,"username_fragment":"uf"})");
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Incoming, ReadsTheEnvelopeByItsRules) {
  struct Case {
    std::string text;
    bool readable;
    std::string error;  // part of the failure's text
  };
  const std::vector<Case> cases = {
      {R"({"type":"auth.required"})", true, ""},
      {R"({"payload":{},"protocol_version":9,"type":"x","extra":[1]})", true, ""},
      {R"({"type":"x","request_id":null,"session_id":null})", true, ""},
      {R"({"type":"x","payload":{"code":"a","code":"b"}})", true, ""},
      {R"({"type":"x","type":"y"})", false, "duplicate member at line 1 column 18"},
      {R"(["type","x"])", false, "envelope: expected an object"},
      {R"("hello")", false, "envelope: expected an object"},
      {R"(hello)", false, "syntax error"},
      {R"({"payload":{}})", false, "envelope.type: missing"},
      {R"({"type":7})", false, "envelope.type: expected a string"},
      {R"({"type":"x","request_id":5})", false, "envelope.request_id: expected a string"},
      {R"({"type":"x","session_id":{}})", false, "envelope.session_id: expected a string"},
      {R"({"type":"x"} {})", false, "syntax error"},
      {R"({"type":"x","payload":)" + nested(126) + "}", true, ""},
      {R"({"type":"x","payload":)" + nested(127) + "}", false, "nesting too deep"},
  };
  for (const auto& c : cases) {
    auto read = Incoming::parse(c.text);
    EXPECT_EQ(bool(read), c.readable) << c.text.substr(0, 60);
    if (!read) {
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
  auto last_wins = Incoming::parse(R"({"type":"x","payload":{"code":"a","code":"b"}})");
  EXPECT_EQ(last_wins->payload.dump(), R"({"code":"b"})");
  auto absent = Incoming::parse(R"({"type":"x","request_id":null})");
  EXPECT_FALSE(absent->request_id);
  EXPECT_FALSE(absent->session_id);
  EXPECT_TRUE(absent->payload.is_null());
}

TEST(Incoming, NamesTheMemberNeverItsValue) {
  auto read = Incoming::parse(R"({"type":"device.registered","payload":{"remote_id":"secret-token-123"}})");
  ASSERT_TRUE(read);
  auto registered = read->read_payload<Registered>();
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "payload.heartbeat_interval_ms: missing");
}

Json parse(const std::string& text) { return Json::parse(text); }

TEST(Payloads, ReadEachRecordByTheSharedRules) {
  struct Case {
    std::string what;
    bool readable;
    std::function<bool(const Json&)> read;
    std::string payload;
  };
  auto registered = [](const Json& p) { return bool(Registered::read(p)); };
  auto disconnect = [](const Json& p) { return bool(Disconnect::read(p)); };
  auto candidate = [](const Json& p) { return bool(IceCandidate::read(p)); };
  auto accepted = [](const Json& p) { return bool(SessionAccepted::read(p)); };
  auto required = [](const Json& p) { return bool(AuthRequired::read(p)); };
  const std::string timing = R"("remote_id":"123456789","heartbeat_interval_ms":30000,"heartbeat_timeout_ms":90000)";
  const std::vector<Case> cases = {
      {"all there", true, registered, "{" + timing + "}"},
      {"unknown keys at every level", true, registered,
       "{" + timing + R"(,"x":1,"active_sessions":[{"session_id":"s","y":{}}]})"},
      {"a fraction", false, registered,
       R"({"remote_id":"1","heartbeat_interval_ms":30000.0,"heartbeat_timeout_ms":1})"},
      {"an exponent", false, registered, R"({"remote_id":"1","heartbeat_interval_ms":3e4,"heartbeat_timeout_ms":1})"},
      {"a text", false, registered, R"({"remote_id":"1","heartbeat_interval_ms":"30000","heartbeat_timeout_ms":1})"},
      {"a negative", false, registered, R"({"remote_id":"1","heartbeat_interval_ms":-1,"heartbeat_timeout_ms":1})"},
      {"beyond 64 bits", false, registered,
       R"({"remote_id":"1","heartbeat_interval_ms":18446744073709551616,"heartbeat_timeout_ms":1})"},
      {"null for a defaulted list", false, registered, "{" + timing + R"(,"active_sessions":null})"},
      {"an unreadable element", false, registered, "{" + timing + R"(,"active_sessions":[{"role":"host"}]})"},
      {"a payload that is no object", false, registered, R"("text")"},
      {"null for a defaulted flag", false, disconnect, R"({"reason":"x","reconnect":null})"},
      {"null for an optional number", true, disconnect, R"({"reason":"x","retry_after_ms":null})"},
      {"a number for a flag", false, disconnect, R"({"reason":"x","reconnect":1})"},
      {"a 32-bit index at its top", true, candidate, R"({"candidate":"c","sdp_m_line_index":4294967295})"},
      {"a 32-bit index above it", false, candidate, R"({"candidate":"c","sdp_m_line_index":4294967296})"},
      {"a negative index", false, candidate, R"({"candidate":"c","sdp_m_line_index":-1})"},
      {"urls as one text", false, accepted, R"({"ice_servers":{"ice_servers":[{"urls":"stun:a"}]}})"},
      {"the inner list's own keys", true, accepted, R"({"ice_servers":{"expires_in":5,"ice_servers":[]}})"},
      {"the list without its object", false, accepted, R"({"ice_servers":[]})"},
      {"no list at all", false, accepted, R"({})"},
      {"null for a defaulted party", false, accepted, R"({"target":null,"ice_servers":{}})"},
      {"versions of 32 bits", false, required, R"({"supported_versions":[1,4294967296]})"},
      {"versions as one number", false, required, R"({"supported_versions":1})"},
      {"no payload", false, required, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(parse(c.payload)), c.readable) << c.what;
}

TEST(Payloads, FillDefaultsAndOptionalsAsTheServerLeavesThem) {
  auto accepted = SessionAccepted::read(parse(
      R"({"ice_servers":{"ice_servers":[{"urls":["turn:a:3478?transport=tcp"],"username":"42:x","credential":null}]}})"));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->target.remote_id, "");
  EXPECT_FALSE(accepted->target.device_name);
  ASSERT_EQ(accepted->ice_servers.size(), 1u);
  EXPECT_EQ(accepted->ice_servers[0].username, "42:x");
  EXPECT_FALSE(accepted->ice_servers[0].credential);

  auto disconnect = Disconnect::read(parse(R"({"reason":"superseded"})"));
  EXPECT_FALSE(disconnect->reconnect);
  EXPECT_FALSE(disconnect->retry_after_ms);
  auto ended = SessionEnded::read(parse("{}"));
  EXPECT_EQ(ended->reason, "");
  auto incoming = SessionIncoming::read(parse(R"({"session_id":"s","initiator":{"remote_id":"1","device_name":"Pc"}})"));
  EXPECT_EQ(incoming->initiator.device_name, "Pc");
  EXPECT_FALSE(incoming->accept_timeout_ms);
  EXPECT_FALSE(SessionIncoming::read(parse(R"({"session_id":"s"})")));
  auto versions = AuthRequired::read(parse("{}"));
  EXPECT_TRUE(versions->supported_versions.empty());
}

TEST(IceServerText, ShowsUrlsAndExpiryButNeverTheCredentials) {
  struct Case {
    std::optional<std::string> username;
    std::optional<std::uint64_t> expires;
  };
  const std::vector<Case> cases = {
      {"42:alice", 42},   {"+7", 7},         {"1700000000", 1700000000}, {"abc:1", std::nullopt},
      {":1", std::nullopt}, {"+", std::nullopt}, {"-5:x", std::nullopt}, {"++5", std::nullopt},
      {"18446744073709551616:x", std::nullopt}, {std::nullopt, std::nullopt}, {"4 2:x", std::nullopt},
  };
  for (const auto& c : cases) {
    signaling::IceServer server{{"turn:a"}, c.username, std::nullopt};
    EXPECT_EQ(signaling::expires(server), c.expires) << c.username.value_or("(none)");
  }
  const signaling::IceServer turn{{"turn:a", "turns:b"}, "42:alice", "hunter2"};
  const signaling::IceServer stun{{"stun:c"}, std::nullopt, std::nullopt};
  const std::string text = signaling::log_text(std::vector{turn, stun});
  EXPECT_EQ(text, R"([IceServer { urls: ["turn:a", "turns:b"], expires: Some(42), credential: Some("<redacted>") }, )"
                  R"(IceServer { urls: ["stun:c"], expires: None, credential: None }])");
  EXPECT_EQ(text.find("alice"), std::string::npos);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace ovindra::server::messages
