#include "signaling/signal_message.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

namespace ovindra::signaling {
namespace {

device::RemoteId id(std::uint32_t number) { return *device::RemoteId::from_number(number); }

TEST(SignalMessage, WritesTheSixLanKindsCompactlyWithTypeFirst) {
  struct Case {
    SignalMessage message;
    const char* json;
  };
  const Case cases[] = {
      {Hello{1, id(123456789), "Desk", std::nullopt, "0.2.0"},
       R"({"type":"hello","protocol":1,"remoteId":"123456789","name":"Desk","targetId":null,"appVersion":"0.2.0"})"},
      {Hello{1, id(123456789), "Dësk", id(987654321), "0.2.0"},
       R"({"type":"hello","protocol":1,"remoteId":"123456789","name":"Dësk","targetId":"987654321","appVersion":"0.2.0"})"},
      {Accept{id(987654321), "Host"}, R"({"type":"accept","remoteId":"987654321","name":"Host"})"},
      {Reject{RejectReason::wrong_id}, R"({"type":"reject","reason":"wrongId"})"},
      {Reject{RejectReason::bad_request}, R"({"type":"reject","reason":"badRequest"})"},
      {Offer{"v=0\r\n"}, R"({"type":"offer","sdp":"v=0\r\n"})"},
      {Answer{"v=0"}, R"({"type":"answer","sdp":"v=0"})"},
      {Bye{ByeReason::error}, R"({"type":"bye","reason":"error"})"},
  };
  for (const auto& c : cases) {
    auto json = c.message.to_json();
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(*json, c.json);
    auto back = SignalMessage::from_json(*json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.message);
  }
}

TEST(SignalMessage, InProcessKindsHaveNoJsonForm) {
  const std::pair<SignalMessage, const char*> cases[] = {
      {IceServers{}, "the enum variant SignalMessage::IceServers cannot be serialized"},
      {Candidate{}, "the enum variant SignalMessage::Candidate cannot be serialized"},
      {CandidatesDone{}, "the enum variant SignalMessage::CandidatesDone cannot be serialized"},
      {Connected{ConnectionType::relay}, "the enum variant SignalMessage::Connected cannot be serialized"},
      {Ended{}, "the enum variant SignalMessage::Ended cannot be serialized"},
  };
  for (const auto& [message, error] : cases) {
    auto json = message.to_json();
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error(), error);
  }
  EXPECT_EQ(SignalMessage(CandidatesDone{}).kind_name(), "candidatesDone");
  EXPECT_EQ(SignalMessage(Ended{}).kind_name(), "ended");
}

TEST(SignalMessage, ReadsWhatPeersMaySend) {
  const std::pair<const char*, SignalMessage> cases[] = {
      {R"({"protocol":1,"remoteId":"123 456 789","name":"n","appVersion":"x","type":"hello"})",
       Hello{1, id(123456789), "n", std::nullopt, "x"}},
      {R"({"type":"hello","protocol":4294967295,"remoteId":"123-456-789","name":"","targetId":"987 654 321","appVersion":"","extra":{"a":[1]}})",
       Hello{4294967295u, id(123456789), "", id(987654321), ""}},
      {"{\"type\":\"accept\",\"remoteId\":\"123\xC2\xA0" "456\xC2\xA0" "789\",\"name\":\"h\"}", Accept{id(123456789), "h"}},
      {R"( {"type":"reject","reason":"busy"} )", Reject{RejectReason::busy}},
      {R"(["hello",1,"123456789","n",null,"x"])", Hello{1, id(123456789), "n", std::nullopt, "x"}},
      {R"(["bye","ended"])", Bye{ByeReason::ended}},
  };
  for (const auto& [text, expected] : cases) {
    auto message = SignalMessage::from_json(text);
    ASSERT_TRUE(message) << text << ": " << message.error();
    EXPECT_EQ(*message, expected) << text;
  }
}

TEST(SignalMessage, RefusesWithWhatWasWrongAndWhereButNoValues) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"sdp":"secret"})", "missing field `type` at line 1 column 16"},
      {R"({"type":"offer","type":"offer","sdp":"s"})", "duplicate field `type` at line 1 column 22"},
      {R"({"type":"offer","sdp":"a","sdp":"secret"})", "duplicate field `sdp` at line 1 column 31"},
      {R"({"type":"candidate","candidate":"secret"})",
       "unknown variant `candidate`, expected one of `hello`, `accept`, `reject`, `offer`, `answer`, `bye` at line 1 "
       "column 41"},
      {R"({"type":"secret"})",
       "unknown variant, expected one of `hello`, `accept`, `reject`, `offer`, `answer`, `bye` at line 1 column 17"},
      {R"({"type":7})", "invalid type: integer, expected variant identifier at line 1 column 10"},
      {R"({"type":"offer"})", "missing field `sdp` at line 1 column 16"},
      {R"({"type":"accept","remoteId":123456789,"name":"n"})",
       "invalid type: integer, expected a string at line 1 column 49"},
      {R"({"type":"accept","remoteId":"12345678","name":"n"})",
       "Remote ID must contain exactly 9 digits at line 1 column 50"},
      {R"({"type":"accept","remoteId":"012345678","name":"n"})",
       "Remote ID must be 9 digits and not start with 0 at line 1 column 51"},
      {R"({"type":"hello","protocol":4294967296,"remoteId":"123456789","name":"n","appVersion":"x"})",
       "invalid value: integer out of range, expected u32 at line 1 column 89"},
      {R"({"type":"hello","protocol":-1,"remoteId":"123456789","name":"n","appVersion":"x"})",
       "invalid value: negative integer, expected u32 at line 1 column 81"},
      {R"({"type":"hello","protocol":"1","remoteId":"123456789","name":"n","appVersion":"x"})",
       "invalid type: string, expected u32 at line 1 column 82"},
      {R"({"type":"reject","reason":"Busy"})",
       "unknown variant, expected one of `declined`, `timeout`, `busy`, `wrongId`, `incompatible`, `badRequest`, "
       "`disabled` at line 1 column 33"},
      {R"({"type":"bye","reason":"declined"})", "unknown variant, expected one of `ended`, `error` at line 1 column 34"},
      {R"("secret")", "invalid type: string, expected internally tagged enum SignalMessage at line 1 column 8"},
      {R"([])", "invalid length 0, expected internally tagged enum SignalMessage at line 1 column 2"},
      {R"(["hello",1,"123456789","n","x"])",
       "invalid length 4, expected struct variant SignalMessage::Hello with 5 elements at line 1 column 31"},
      {"{\"type\":\"bye\",\n\"reason\":\"ended\"} x", "syntax error at line 2 column 19"},
      {R"({"type":"offer","sdp":"secret)", "syntax error at line 1 column 30"},
  };
  for (const auto& c : cases) {
    auto message = SignalMessage::from_json(c.text);
    ASSERT_FALSE(message) << c.text;
    EXPECT_EQ(message.error(), c.error) << c.text;
    EXPECT_EQ(message.error().find("secret"), std::string::npos);
  }
}

TEST(SignalMessage, LimitsNestingTo128Levels) {
  auto nested = [](int depth) {
    return R"({"type":"bye","reason":"ended","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(SignalMessage::from_json(nested(128)));
  EXPECT_FALSE(SignalMessage::from_json(nested(129)));
}

// A refusal after some members were read keeps none of them: 2,000 refused hellos with long
// names must not add up.
TEST(SignalMessage, ARefusedMessageKeepsNothingItReadBeforeTheRefusal) {
  const std::string name(60'000, 'n');
  const std::string hello = R"(["hello",1,"123456789",")" + name + R"(",0,""])";
  const std::string accept = R"(["accept","123456789",)" + std::string(1, '7') + "]";
  ASSERT_FALSE(SignalMessage::from_json(hello));
  const auto before = mallinfo2().uordblks;
  for (int round = 0; round < 2000; ++round) {
    EXPECT_FALSE(SignalMessage::from_json(hello));
    EXPECT_FALSE(SignalMessage::from_json(accept));
  }
  const auto after = mallinfo2().uordblks;
  EXPECT_LT(after, before + 8 * 1024 * 1024) << "grew by " << (after - before) << " bytes";
}

}  // namespace
}  // namespace ovindra::signaling
