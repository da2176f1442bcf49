#include "signaling/discovery/lan_discovery.hpp"

#include <gtest/gtest.h>

namespace ovindra::signaling::discovery {
namespace {

namespace asio = boost::asio;

constexpr std::uint32_t ip(int a, int b, int c, int d) {
  return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

device::RemoteId wanted() { return *device::RemoteId::from_number(123456789); }

ResolvedService service(TxtEntries txt, std::vector<std::uint32_t> addresses) {
  return {ip(10, 0, 0, 1), dns::name_from_text("x._ovindra._tcp.local."), 4000, std::move(txt), std::move(addresses)};
}

TEST(FindPeerRule, TakesOnlyAnExactIdWithAUsableAddress) {
  struct Case {
    const char* what;
    ResolvedService service;
    std::vector<std::string> addresses;  // empty: no peer
  };
  const Case cases[] = {
      {"two addresses", service({{"id", "123456789"}}, {ip(192, 168, 1, 9), ip(10, 0, 0, 7), ip(10, 0, 0, 7)}),
       {"10.0.0.7:4000", "192.168.1.9:4000"}},
      {"link-local and unspecified only", service({{"id", "123456789"}}, {ip(169, 254, 3, 4), 0}), {}},
      {"a leading space", service({{"id", " 123456789"}}, {ip(10, 0, 0, 7)}), {}},
      {"grouped digits", service({{"id", "123 456 789"}}, {ip(10, 0, 0, 7)}), {}},
      {"no id", service({{"name", "x"}}, {ip(10, 0, 0, 7)}), {}},
      {"another id", service({{"id", "987654321"}}, {ip(10, 0, 0, 7)}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto peer = peer_from_service(c.service, wanted());
    if (c.addresses.empty()) {
      EXPECT_FALSE(peer);
      continue;
    }
    ASSERT_TRUE(peer);
    std::vector<std::string> texts;
    for (const auto& endpoint : peer->addresses) {
      texts.push_back(endpoint.address().to_string() + ":" + std::to_string(endpoint.port()));
    }
    EXPECT_EQ(texts, c.addresses);
    EXPECT_EQ(peer->remote_id, wanted());
  }
}

TEST(FindPeerRule, CleansTheAdvertisedName) {
  auto named = [](std::string name) {
    return peer_from_service(service({{"id", "123456789"}, {"name", std::move(name)}}, {ip(10, 0, 0, 7)}), wanted())
        ->name;
  };
  EXPECT_EQ(named("  Desk\x01\x1b[31m "), "Desk[31m");
  EXPECT_EQ(named(" \x07 "), std::nullopt);
  EXPECT_EQ(peer_from_service(service({{"id", "123456789"}}, {ip(10, 0, 0, 7)}), wanted())->name, std::nullopt);
}

TEST(FindDuplicatesRule, LeavesOutOurOwnRecordLoopbackAndUnspecified) {
  const std::vector<asio::ip::address> own = {asio::ip::make_address("10.0.0.1")};
  const std::vector<std::vector<std::uint32_t>> lists = {
      {ip(10, 0, 0, 1), ip(172, 16, 0, 1)},  // ours, seen with another of its interfaces
      {ip(127, 0, 0, 1)},
      {ip(10, 0, 0, 9), 0, ip(10, 0, 0, 3)},
      {ip(10, 0, 0, 3)},
  };
  std::vector<std::string> found;
  for (const auto& address : duplicate_addresses(lists, own)) found.push_back(address.to_string());
  EXPECT_EQ(found, (std::vector<std::string>{"10.0.0.3", "10.0.0.9"}));
  EXPECT_EQ(duplicate_addresses(lists, {}).size(), 4u);  // with no own addresses nothing is ours
}

TEST(AdvertisedName, CutsByCharactersAndToWhatATxtEntryHolds) {
  EXPECT_EQ(advertised_name(std::string(70, 'a')), std::string(64, 'a'));
  std::string cyrillic;
  for (int i = 0; i < 70; ++i) cyrillic += "ж";
  EXPECT_EQ(advertised_name(cyrillic), cyrillic.substr(0, 128));
  std::string emoji;
  for (int i = 0; i < 64; ++i) emoji += "\U0001F600";
  EXPECT_EQ(advertised_name(emoji), emoji.substr(0, 248));  // "name=" and 62 of them fill 253 bytes
}

}  // namespace
}  // namespace ovindra::signaling::discovery
