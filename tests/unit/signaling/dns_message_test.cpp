#include "signaling/discovery/dns_message.hpp"

#include <gtest/gtest.h>

#include "signaling/discovery/browse_cache.hpp"
#include "signaling/discovery/service_records.hpp"
#include "signaling/discovery/unicast_reply.hpp"

namespace ovindra::signaling::discovery {
namespace {

using dns::name_from_text;

Advertisement advertisement() {
  return {name_from_text("123456789._ovindra._tcp.local."), name_from_text("ovindra-123456789.local."), 40123,
          {{"id", "123456789"}, {"name", "Desk"}, {"v", "1"}}};
}

dns::Message query(std::string_view name, std::uint16_t type) {
  dns::Message message;
  message.questions.push_back({name_from_text(name), type, false});
  return message;
}

dns::Message round_trip(const dns::Message& message) {
  auto bytes = dns::encode(message);
  EXPECT_TRUE(bytes) << bytes.error();
  auto back = dns::parse(*bytes);
  EXPECT_TRUE(back) << back.error();
  return *back;
}

TEST(DnsMessage, ReadsCompressedNamesAndRefusesPointersThatDoNotGoBack) {
  // Header, one question "a.local." and an answer PTR whose owner points at the question's name.
  std::vector<std::uint8_t> bytes = {0, 0, 0x84, 0, 0, 1, 0, 1, 0, 0, 0, 0,
                                     1, 'a', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0, 1,
                                     0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 10, 0, 4, 1, 'b', 0xC0, 14};
  auto message = dns::parse(bytes);
  ASSERT_TRUE(message) << message.error();
  ASSERT_EQ(message->answers.size(), 1u);
  EXPECT_EQ(dns::name_text(message->answers[0].name), "a.local.");
  EXPECT_EQ(dns::name_text(std::get<dns::PtrData>(message->answers[0].data).target), "b.local.");

  bytes[bytes.size() - 1] = static_cast<std::uint8_t>(bytes.size() - 2);  // points at itself
  EXPECT_FALSE(dns::parse(bytes));
  bytes.resize(bytes.size() - 3);  // rdata cut short
  EXPECT_FALSE(dns::parse(bytes));
}

TEST(DnsMessage, RefusesToWriteWhatDnsCannotCarry) {
  dns::Message too_long_label = query(std::string(64, 'x') + ".local.", dns::kA);
  EXPECT_FALSE(dns::encode(too_long_label));
  dns::Message message;
  message.answers.push_back({name_from_text("x.local."), dns::kTxt, false, 1, dns::TxtData{{std::string(256, 'n')}}});
  EXPECT_FALSE(dns::encode(message));
  EXPECT_TRUE(dns::same_name(name_from_text("OVINDRA-1.Local."), name_from_text("ovindra-1.local.")));
}

TEST(Responder, AnswersOnlyForItsOwnNamesWithTheRestAsAdditionals) {
  const std::vector<std::uint32_t> addresses = {0x0A000001};
  struct Case {
    dns::Message query;
    std::size_t answers, additionals;
  };
  const Case cases[] = {
      {query("_ovindra._tcp.local.", dns::kPtr), 1, 3},
      {query("123456789._ovindra._tcp.local.", dns::kAny), 2, 1},
      {query("OVINDRA-123456789.local.", dns::kA), 1, 0},
      {query("987654321._ovindra._tcp.local.", dns::kAny), 0, 0},
      {query("_other._tcp.local.", dns::kPtr), 0, 0},
      {query("ovindra-123456789.local.", dns::kTxt), 0, 0},
  };
  for (const auto& c : cases) {
    auto response = answer_query(advertisement(), round_trip(c.query), addresses);
    if (c.answers == 0) {
      EXPECT_FALSE(response);
      continue;
    }
    ASSERT_TRUE(response);
    EXPECT_EQ(response->answers.size(), c.answers);
    EXPECT_EQ(response->additionals.size(), c.additionals);
  }
}

TEST(BrowseCache, ResolvesEachAnsweringComputerApartAndForgetsWithdrawnRecords) {
  BrowseCache cache(name_from_text(kServiceType));
  auto announcement = [](std::vector<std::uint32_t> addresses, bool goodbye = false) {
    dns::Message message;
    message.response = true;
    message.answers = advertisement_records(advertisement(), addresses, goodbye);
    return round_trip(message);
  };
  auto first = cache.handle_response(0x0A000001, announcement({0x0A000001}));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].port, 40123);
  EXPECT_EQ(txt_value(first[0].txt, "ID"), "123456789");
  EXPECT_EQ(first[0].addresses, std::vector<std::uint32_t>{0x0A000001});

  // The same record again changes nothing; another computer with the same names is its own.
  EXPECT_TRUE(cache.handle_response(0x0A000001, announcement({0x0A000001})).empty());
  auto second = cache.handle_response(0x0A000002, announcement({0x0A000002, 0x0A000003}));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].source, 0x0A000002u);
  EXPECT_EQ(second[0].addresses.size(), 2u);

  // A cache-flush address set replaces the old one.
  auto moved = cache.handle_response(0x0A000002, announcement({0x0A000009}));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].addresses, std::vector<std::uint32_t>{0x0A000009});

  EXPECT_TRUE(cache.handle_response(0x0A000001, announcement({0x0A000001}, true)).empty());
  EXPECT_EQ(cache.questions().size(), 1u);  // only the service type: nothing known is incomplete

  // A pointer alone makes the browse ask for the rest.
  dns::Message pointer_only;
  pointer_only.response = true;
  pointer_only.answers.push_back(advertisement_records(advertisement(), {})[0]);
  EXPECT_TRUE(cache.handle_response(0x0A000004, round_trip(pointer_only)).empty());
  EXPECT_EQ(cache.questions().size(), 3u);
}

// A one-shot resolver's query gets a plain answer only from its own link, with only the
// questions it answers, and not much larger than the query: it cannot be aimed at others nor
// used to amplify traffic.
TEST(UnicastReply, AnswersOnlyOnTheLinkAndStaysNearTheQuerysSize) {
  const std::vector<InterfaceAddress> interface = {{0x0A000001, 0xFFFFFF00}};
  auto bytes_of = [](const dns::Message& message) { return dns::encode(message)->size(); };

  const dns::Message pointer = round_trip(query("_ovindra._tcp.local.", dns::kPtr));
  auto on_link = unicast_reply(advertisement(), pointer, bytes_of(pointer), interface, 0x0A000077);
  ASSERT_TRUE(on_link);
  auto reply = dns::parse(*on_link);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->questions.size(), 1u);
  EXPECT_EQ(reply->answers.size(), 1u);
  EXPECT_EQ(reply->answers[0].ttl, 10u);

  for (const std::uint32_t elsewhere : {0x0A000177u, 0xCB007105u, 0x08080808u}) {
    EXPECT_FALSE(unicast_reply(advertisement(), pointer, bytes_of(pointer), interface, elsewhere)) << elsewhere;
  }
  EXPECT_FALSE(unicast_reply(advertisement(), pointer, bytes_of(pointer), {}, 0x0A000077));

  // Many questions of which one is ours: the reply repeats that one alone.
  dns::Message padded = query("123456789._ovindra._tcp.local.", dns::kAny);
  for (int i = 0; i < 12; ++i) padded.questions.push_back({name_from_text("padding-question-" + std::to_string(i) + ".example.local."), dns::kAny, false});
  padded = round_trip(padded);
  const std::size_t asked = bytes_of(padded);
  ASSERT_GT(asked, 400u);
  auto padded_reply = unicast_reply(advertisement(), padded, asked, interface, 0x0A000077);
  ASSERT_TRUE(padded_reply);
  EXPECT_LE(padded_reply->size(), 2 * asked);
  reply = dns::parse(*padded_reply);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->questions.size(), 1u);
  EXPECT_EQ(dns::name_text(reply->questions[0].name), "123456789._ovindra._tcp.local.");
  EXPECT_EQ(reply->answers.size(), 2u);
}

// One computer's flood of instances, or a flood of computers, cannot grow a browse without end
// nor push its question for the service type out of the query.
TEST(BrowseCache, StaysBoundedAndAlwaysAsksForTheServiceType) {
  BrowseCache cache(name_from_text(kServiceType));
  auto pointer_to = [](const std::string& label) {
    dns::Message message;
    message.response = true;
    message.answers.push_back({name_from_text(kServiceType), dns::kPtr, false, 4500,
                               dns::PtrData{name_from_text(label + "._ovindra._tcp.local.")}});
    return round_trip(message);
  };
  for (int i = 0; i < 60; ++i) cache.handle_response(0x0A000002, pointer_to(std::string(60, 'a') + std::to_string(i)));
  EXPECT_EQ(cache.questions().size(), 1 + 2 * BrowseCache::kMaxInstancesPerPeer);

  for (std::uint32_t source = 0x0A000100; source < 0x0A000100 + 70; ++source) {
    for (int i = 0; i < 20; ++i) cache.handle_response(source, pointer_to(std::to_string(source) + "-" + std::to_string(i)));
  }
  EXPECT_EQ(cache.questions().size(), 1 + 2 * BrowseCache::kMaxInstancesPerPeer * BrowseCache::kMaxPeers);

  const auto queries = cache.queries();
  ASSERT_FALSE(queries.empty());
  EXPECT_LE(queries.size(), BrowseCache::kMaxQueryPackets);
  EXPECT_EQ(queries[0].questions[0].type, dns::kPtr);
  EXPECT_EQ(dns::name_text(queries[0].questions[0].name), kServiceType);
  for (const auto& message : queries) {
    auto bytes = dns::encode(message);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_LE(bytes->size(), BrowseCache::kQueryBytes);
  }
}

}  // namespace
}  // namespace ovindra::signaling::discovery
