#include "session/ice_servers.hpp"

#include <gtest/gtest.h>

#include "session/candidate_summary.hpp"

namespace ovindra::session {
namespace {

using namespace std::chrono_literals;

TEST(IceServers, TheExpiryIsTheNumberBeforeTheUsernamesFirstColon) {
  const std::pair<std::optional<std::string>, std::optional<std::int64_t>> cases[] = {
      {"1700000000:viewer", 1700000000}, {"+1700000000:a:b", 1700000000}, {"0:x", 0},
      {"1700000000", std::nullopt},      {":viewer", std::nullopt},       {"+:viewer", std::nullopt},
      {"17e8:viewer", std::nullopt},     {"-5:viewer", std::nullopt},     {"99999999999999999999:x", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [username, expiry] : cases)
    EXPECT_EQ(expires({.urls = {"turn:192.0.2.1"}, .username = username}), expiry) << username.value_or("none");
}

TEST(IceServers, RenewalComesEightyPercentIntoTheEarliestExpiry) {
  const Moment now{std::chrono::steady_clock::time_point(1000h), 1'700'000'000'500};
  const auto expiring_in = [](std::int64_t seconds) {
    return IceServer{.urls = {"turn:192.0.2.1"}, .username = std::to_string(1'700'000'000 + seconds) + ":v"};
  };
  const IceServer stun{.urls = {"stun:192.0.2.1"}};
  EXPECT_EQ(turn_renewal_deadline({stun, expiring_in(1000), expiring_in(5000)}, 0s, now), now.monotonic + 800s);
  EXPECT_EQ(turn_renewal_deadline({expiring_in(1001)}, 30s, now), now.monotonic + 800s + 30s);
  EXPECT_EQ(turn_renewal_deadline({expiring_in(120)}, 0s, now), now.monotonic + 96s);
  EXPECT_EQ(turn_renewal_deadline({expiring_in(119)}, 0s, now), std::nullopt);
  EXPECT_EQ(turn_renewal_deadline({expiring_in(-1)}, 0s, now), std::nullopt);
  EXPECT_EQ(turn_renewal_deadline({stun}, 0s, now), std::nullopt);
  // An absurd expiry waits long, and never wraps into the past.
  const auto far = turn_renewal_deadline({{.urls = {"turn:x"}, .username = "9223372036854775807:v"}}, 0s, now);
  ASSERT_TRUE(far);
  EXPECT_GT(*far, now.monotonic + 24h * 365 * 50);
}

TEST(IceServers, TheLogFormNeverShowsACredential) {
  const std::string text = ice_servers_text(
      {{.urls = {"turn:192.0.2.1:3478", "turns:relay.example:443"}, .username = "1700:v", .credential = "s3cret"},
       {.urls = {"stun:192.0.2.1\n"}}});
  EXPECT_EQ(text, "[turn:192.0.2.1:3478 turns:relay.example:443 username=1700:v credential=hidden; stun:192.0.2.1 ]");
}

TEST(CandidateSummary, TypeAddressAndPortOfEachCandidateLine) {
  const std::string sdp =
      "v=0\r\n"
      "a=candidate:1 1 udp 2122 192.0.2.10 50000 typ host\r\n"
      "a=candidate:2 1 udp 1686 203.0.113.9 40000 typ srflx raddr 192.0.2.10 rport 50000\r\n"
      "a=candidate:3 1 udp 1 10.0.0.1 9 typ\r\n"
      "a=end-of-candidates\r\n"
      "candidate:4  1 udp 5  198.51.100.7 3478 typ relay";
  EXPECT_EQ(candidate_summaries(sdp),
            (std::vector<std::string>{"host 192.0.2.10:50000", "srflx 203.0.113.9:40000", "relay 198.51.100.7:3478"}));
  EXPECT_EQ(summaries_text(candidate_summaries(sdp)),
            "host 192.0.2.10:50000, srflx 203.0.113.9:40000, relay 198.51.100.7:3478");
  EXPECT_EQ(candidate_summary("a=candidate:"), std::nullopt);
}

}  // namespace
}  // namespace ovindra::session
