// Seeded random mutations of real STUN checks, DTLS records and SCTP packets at the stack's
// entry points: each is refused or handled, and nothing crashes. A fixed number of rounds keeps
// the run short and repeatable.

#include <gtest/gtest.h>
#include <usrsctp.h>

#include <cstring>
#include <random>

#include "support/mutate.hpp"
#include "unit/rtc/session.hpp"

namespace ovindra::rtc {
namespace {

using namespace testing;
using ovindra::testing::mutate;

constexpr int kRounds = 20000;

// A connected session and samples of what the browser sent it, by kind.
struct Recorded {
  Recorded() {
    session.connect();
    const auto stream = session.browser_stream();
    session.browser.send_text(stream, "hello");
    session.link.run_for(50ms);
  }
  void feed(const Bytes& bytes) {
    const Receive input{session.link.now(), Protocol::Udp, address("10.0.0.2:5000"), session.local, bytes};
    if (session.stack.accepts(input)) (void)session.stack.handle_input(input);
    for (int i = 0; i < 64; ++i) {
      auto output = session.stack.poll_output();
      if (!output || std::holds_alternative<Instant>(*output)) break;
    }
  }
  Session session;
};

TEST(RtcFuzz, MutatedStunChecksAndDtlsRecordsAreRefusedWithoutHarm) {
  Recorded recorded;
  auto& session = recorded.session;
  session.browser.send_check(session.local, session.link.now());
  const auto check = session.browser.take_outbox().at(0);
  const Bytes stun(check.bytes.begin(), check.bytes.end());
  const Bytes dtls = {23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 9, 0, 40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
  std::mt19937 random(20240607);
  for (int round = 0; round < kRounds; ++round) {
    recorded.feed(mutate(stun, random));
    recorded.feed(mutate(dtls, random));
  }
  // Still connected: the channel carries a message afterwards.
  const auto written = session.stack.channel(session.input)->write(false, text_bytes("still here"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(*written);
}

TEST(RtcFuzz, MutatedSctpPacketsWithValidChecksumsAreRefusedWithoutHarm) {
  // Two associations talk; their packets are then replayed, mutated and re-checksummed.
  auto server = *sctp::Association::create(true, 5000, 262144);
  auto client = *sctp::Association::create(false, 5000, 262144);
  ASSERT_TRUE(server->connect());
  ASSERT_TRUE(client->connect());
  std::vector<Bytes> samples;
  Instant now = Instant{} + 100s;
  for (int i = 0; i < 50; ++i) {
    while (auto packet = server->poll_packet()) {
      samples.push_back(*packet);
      client->handle_packet(*packet);
    }
    while (auto packet = client->poll_packet()) {
      samples.push_back(*packet);
      server->handle_packet(*packet);
    }
    if (server->is_up() && client->is_up() && i == 10) (void)server->open_channel({.label = "input"});
    now += 10ms;
    server->handle_timeout(now);
  }
  ASSERT_TRUE(server->is_up());
  ASSERT_GT(samples.size(), 4u);

  std::mt19937 random(7);
  for (int round = 0; round < kRounds; ++round) {
    auto packet = mutate(samples[random() % samples.size()], random);
    if (packet.size() >= 12) {
      packet[8] = packet[9] = packet[10] = packet[11] = 0;
      const auto crc = usrsctp_crc32c(packet.data(), packet.size());
      std::memcpy(packet.data() + 8, &crc, 4);
    }
    server->handle_packet(packet);
    while (server->poll_packet()) {
    }
    while (server->poll_event()) {
    }
  }
  SUCCEED();
}

}  // namespace
}  // namespace ovindra::rtc
