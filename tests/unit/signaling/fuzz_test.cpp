// Seeded random and truncated inputs for the readers of network bytes: none may crash, hang or
// hand out more than it was given.
#include <gtest/gtest.h>

#include <random>

#include "signaling/discovery/dns_message.hpp"
#include "signaling/discovery/service_records.hpp"
#include "signaling/lan_tcp/frame.hpp"
#include "signaling/signal_message.hpp"
#include "support/mutate.hpp"

namespace ovindra::signaling {
namespace {

constexpr int kRounds = 4000;

using testing::mutate;

TEST(Fuzz, SignalMessageReaderNeverEchoesTheInput) {
  std::mt19937 random(20240611);
  const std::string samples[] = {
      R"({"type":"hello","protocol":1,"remoteId":"123456789","name":"SECRETX","targetId":null,"appVersion":"0.2.0"})",
      R"(["accept","123456789","SECRETX"])",
      R"({"type":"reject","reason":"SECRETX"})",
      R"({"type":"offer","sdp":"SECRETX","x":[[[{"y":null}]]]})",
  };
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = mutate(samples[round % std::size(samples)], random);
    auto message = SignalMessage::from_json(text);
    if (!message) {
      EXPECT_EQ(message.error().find("SECRETX"), std::string::npos) << text;
    }
  }
}

TEST(Fuzz, FrameReaderKeepsFramesWithinTheirAnnouncedLength) {
  std::mt19937 random(7);
  for (int round = 0; round < kRounds; ++round) {
    std::string stream;
    for (int frames = random() % 4; frames >= 0; --frames) {
      auto frame = lan_tcp::encode_frame(std::string(random() % 300 + 1, 'f'));
      stream += *frame;
    }
    stream = mutate(stream, random);
    lan_tcp::FrameReader reader;
    std::size_t delivered = 0;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t step = std::min<std::size_t>(random() % 40 + 1, stream.size() - at);
      reader.handle_input(std::string_view(stream).substr(at, step));
      at += step;
      while (auto output = reader.poll_output()) {
        if (auto* frame = std::get_if<std::string>(&*output)) delivered += frame->size() + 4;
      }
    }
    EXPECT_LE(delivered, stream.size());
  }
}

TEST(Fuzz, DnsReaderRefusesOrReadsWithinBounds) {
  std::mt19937 random(99);
  discovery::dns::Message sample;
  sample.response = true;
  sample.answers = discovery::advertisement_records(
      {discovery::dns::name_from_text("123456789._ovindra._tcp.local."),
       discovery::dns::name_from_text("ovindra-123456789.local."), 1, {{"id", "123456789"}}},
      {0x0A000001, 0x0A000002});
  auto bytes = discovery::dns::encode(sample);
  ASSERT_TRUE(bytes);
  const std::string encoded(bytes->begin(), bytes->end());
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = mutate(encoded, random);
    auto message = discovery::dns::parse(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (message) {
      EXPECT_LE(message->answers.size() + message->additionals.size(), text.size());
    }
  }
}

}  // namespace
}  // namespace ovindra::signaling
