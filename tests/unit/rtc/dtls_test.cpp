// The DTLS transport's own timer, on injected time.

#include <gtest/gtest.h>

#include "rtc/dtls/transport.hpp"

namespace ovindra::rtc {
namespace {

using namespace std::chrono_literals;

// Empties the queue, so a second call returns only the datagrams produced since the first.
std::vector<Bytes> drain(dtls::Transport& transport) {
  std::vector<Bytes> datagrams;
  while (auto datagram = transport.poll_datagram()) datagrams.push_back(std::move(*datagram));
  return datagrams;
}

TEST(RtcDtls, ResendsALostFlightOnTheInjectedClockAndGivesUpAfterThirtySeconds) {
  const auto crypto = *CryptoProvider::create(std::chrono::system_clock::now());
  auto client = *dtls::Transport::create(crypto->identity(), dtls::Role::Client, dtls::Fingerprint{});
  const Instant start = Instant{} + 50s;
  ASSERT_TRUE(client->start(start));
  const auto hello = drain(*client);
  ASSERT_FALSE(hello.empty());
  for (const auto& datagram : hello) EXPECT_LE(datagram.size(), 1200u);
  EXPECT_EQ(client->next_timeout(), start + 1s);

  // No time passes on the injected clock, so nothing is resent, however long the test takes.
  ASSERT_TRUE(client->handle_timeout(start + 999ms));
  EXPECT_TRUE(drain(*client).empty());
  ASSERT_TRUE(client->handle_timeout(start + 1s));
  EXPECT_EQ(drain(*client), hello);
  // The wait doubles after a resend: 1 s, then 2 s, so the second resend is due at 1 + 2 = 3 s.
  EXPECT_EQ(client->next_timeout(), start + 3s);
  ASSERT_TRUE(client->handle_timeout(start + 3s));
  EXPECT_EQ(drain(*client), hello);

  // The jump from 3 s to 30 s skips any deadline in between; the limit counts from the start, not
  // from the last resend.
  const auto gave_up = client->handle_timeout(start + 30s);
  ASSERT_FALSE(gave_up);
  EXPECT_EQ(gave_up.error(), "the DTLS handshake did not finish within 30 s");
  // Instant::max() stands for no timer pending, so a loop that sleeps until the next timeout is
  // not woken for a dead handshake.
  EXPECT_EQ(client->next_timeout(), Instant::max());
}

}  // namespace
}  // namespace ovindra::rtc
