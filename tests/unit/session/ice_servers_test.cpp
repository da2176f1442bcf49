#include "session/ice_servers.hpp"

#include <gtest/gtest.h>

#include "session/candidate_summary.hpp"
#include "signaling/ice_server_text.hpp"

namespace ovindra::session {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

const Instant now = Instant{} + 5000s;
const auto wall = std::chrono::system_clock::time_point{} + 1'767'225'600s + 400ms;

IceServer turn(std::optional<std::string> username) {
  return {{"turn:192.0.2.1:3478"}, std::move(username), "secret-credential"};
}

TEST(IceServersTest, ExpiryOfTimeLimitedUsernames) {
  struct Case {
    std::optional<std::string> username;
    std::optional<std::uint64_t> expiry;
  };
  const Case cases[] = {
      {"1767226600:alice", 1'767'226'600}, {"+1767226600:alice", 1'767'226'600}, {"1767226600", 1'767'226'600},
      {"alice", std::nullopt},             {"-5:alice", std::nullopt},           {":alice", std::nullopt},
      {"12ab:alice", std::nullopt},        {"++1:alice", std::nullopt},          {std::nullopt, std::nullopt},
      {"99999999999999999999:x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(signaling::expires(turn(c.username)), c.expiry) << c.username.value_or("(none)");
}

TEST(IceServersTest, RenewalComesBeforeTheSoonestExpiry) {
  const std::uint64_t current = 1'767'225'600;
  const auto in = [&](std::uint64_t seconds) { return std::to_string(current + seconds) + ":alice"; };
  struct Case {
    std::vector<IceServer> servers;
    std::chrono::seconds offset;
    std::optional<Instant> renewal;
  };
  const Case cases[] = {
      {{turn(in(1000))}, 30s, now + 830s},
      {{turn(in(1000))}, 0s, now + 800s},                         // the viewer's offset
      {{turn(in(5000)), turn(in(1000)), turn("bob")}, 30s, now + 830s},  // the soonest counts
      {{turn(in(119))}, 30s, std::nullopt},                       // less than two minutes left
      {{turn(in(120))}, 0s, now + 96s},
      {{turn(in(120))}, 30s, now + 119s},  // 96 + 30 would be after the expiry: a second before it
      {{turn(in(149))}, 30s, now + 148s},
      {{turn(in(160))}, 30s, now + 158s},  // 128 + 30, before the expiry anyway
      {{turn("1000:alice")}, 30s, std::nullopt},  // expired long ago
      {{turn("99999999999:alice")}, 30s, std::nullopt},  // beyond the steady clock's range
      {{turn("bob"), IceServer{{"stun:192.0.2.1:3478"}, std::nullopt, std::nullopt}}, 30s, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(turn_renewal_deadline(cases[i].servers, cases[i].offset, now, wall), cases[i].renewal) << "case " << i;
  // A clock before 1970 reads as 0.
  EXPECT_EQ(turn_renewal_deadline({turn("1000:a")}, 30s, now, std::chrono::system_clock::time_point{} - 10s), now + 830s);
}

TEST(CandidateSummaryTest, TypeAddressAndPort) {
  EXPECT_EQ(candidate_summary("a=candidate:842163049 1 udp 1677729535 203.0.113.7 3478 typ relay raddr 0.0.0.0 rport 0"),
            "relay 203.0.113.7:3478");
  EXPECT_EQ(candidate_summary("candidate:1 1 UDP 2122260223 192.168.1.20 50000 typ host\r"), "host 192.168.1.20:50000");
  EXPECT_EQ(candidate_summary("candidate:1 1 udp 1 192.168.1.20 50000 typ"), std::nullopt);  // seven fields
  EXPECT_EQ(candidate_summary("a=mid:0"), std::nullopt);
  const std::string sdp =
      "v=0\r\na=candidate:1 1 udp 1 10.0.0.2 5000 typ host\r\na=ice-ufrag:x\r\na=candidate:2 1 udp 1 192.0.2.9 6000 typ "
      "srflx raddr 10.0.0.2 rport 5000\r\n";
  const auto summaries = candidate_summaries(sdp);
  EXPECT_EQ(summaries, (std::vector<std::string>{"host 10.0.0.2:5000", "srflx 192.0.2.9:6000"}));
  EXPECT_EQ(log_form(summaries), R"(["host 10.0.0.2:5000", "srflx 192.0.2.9:6000"])");
}

}  // namespace
}  // namespace ovindra::session
