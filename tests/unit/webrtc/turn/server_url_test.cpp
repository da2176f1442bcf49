/*
 * Checks the parsing of STUN and TURN server URLs and the test for public IPv4 addresses, with
 * tables of input and expected result. A refused URL gives an empty optional, so one comparison
 * covers both outcomes.
 */
#include "webrtc/turn/server_url.hpp"

#include <gtest/gtest.h>

#include "rtc/stun/address.hpp"
#include "webrtc/turn/public_ipv4.hpp"

namespace ovindra::webrtc::turn {
namespace {

// Without a port 3478 applies, but a colon with nothing after it is refused. A leading plus is
// accepted, a query does not alter the result, and the scheme must be lower case. 65536 is one
// more than a port can hold.
TEST(ServerUrls, StunUrls) {
  const std::pair<const char*, std::optional<StunServer>> cases[] = {
      {"stun:stun.example.org", StunServer{"stun.example.org", 3478}},
      {"stun:192.0.2.7:+19302", StunServer{"192.0.2.7", 19302}},
      {"stun:host:3479?transport=udp", StunServer{"host", 3479}},
      {"stun:host:", std::nullopt},
      {"stun:host:65536", std::nullopt},
      {"stun:host:34a", std::nullopt},
      {"stun:host:-", std::nullopt},
      {"stun:", std::nullopt},
      {"STUN:host", std::nullopt},
      {"stun:[2001:db8::1]:3478", std::nullopt},
      {"turn:host", std::nullopt},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(parse_stun_url(url), expected) << url;
}

// The scheme picks the default port and transport: 3478 over UDP for turn, 5349 over TLS for
// turns. With turns, transport=tcp still means TLS, while udp is refused. The transport value
// ignores case and an unknown parameter is skipped, but an empty or unknown transport fails the
// whole URL.
TEST(ServerUrls, TurnUrls) {
  using T = TurnTransport;
  const std::pair<const char*, std::optional<TurnServer>> cases[] = {
      {"turn:relay.example.org", TurnServer{"relay.example.org", 3478, T::Udp}},
      {"turns:relay.example.org", TurnServer{"relay.example.org", 5349, T::Tls}},
      {"turn:relay:3480?transport=TCP", TurnServer{"relay", 3480, T::Tcp}},
      {"turn:relay?foo=1&transport=tcp", TurnServer{"relay", 3478, T::Tcp}},
      {"turns:relay:443?transport=tcp", TurnServer{"relay", 443, T::Tls}},
      {"turn:relay?transport=udp", TurnServer{"relay", 3478, T::Udp}},
      {"turn:relay?transport=", std::nullopt},
      {"turn:relay?transport=tls", std::nullopt},
      {"turns:relay?transport=udp", std::nullopt},
      {"turn::3478", std::nullopt},
      {"turn:[2001:db8::1]:3478", std::nullopt},
      {"turn:relay:99999", std::nullopt},
      {"stun:relay", std::nullopt},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(TurnServer::parse(url), expected) << url;
}

TEST(ServerUrls, PublicIpv4Test) {
  const std::pair<const char*, bool> cases[] = {
      {"0.0.0.0", false},        {"10.1.2.3", false},     {"172.16.0.1", false},      {"172.32.0.1", true},
      {"192.168.1.1", false},    {"100.64.0.1", false},   {"100.128.0.1", true},      {"127.0.0.1", false},
      {"169.254.9.9", false},    {"192.0.2.1", false},    {"198.51.100.1", false},    {"203.0.113.1", false},
      {"203.0.114.9", true},     {"198.18.0.1", false},   {"198.20.0.1", true},       {"224.0.0.1", false},
      {"240.0.0.1", false},      {"255.255.255.255", false}, {"192.0.0.10", true},   {"8.8.8.8", true},
      {"2001:db8::1", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_public_ipv4(*rtc::IpAddress::parse(text)), expected) << text;
}

}  // namespace
}  // namespace ovindra::webrtc::turn
