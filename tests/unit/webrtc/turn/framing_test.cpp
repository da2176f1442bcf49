/*
 * Checks how a TURN byte stream is cut into STUN messages and ChannelData. frame_at_front judges
 * the start of a buffer without changing it, while StreamFramer keeps bytes between reads: append
 * adds them and next is called until it yields no more frames.
 */
#include "webrtc/turn/framing.hpp"

#include <gtest/gtest.h>

#include "support/hex.hpp"

namespace ovindra::webrtc::turn::framing {
namespace {

using testing::hex;

TEST(StreamFraming, FrontOfTheBufferDecidesTheFrame) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> buffer;
    std::variant<NeedMore, NotTurn, FrameAt> expected;
  };
  // In FrameAt the first number is the frame itself and the second what it takes from the stream.
  // ChannelData of 5 bytes is 4 + 5 = 9, padded to 12, and is not ready until the padding is
  // there. A STUN length of 2 is refused from 8 bytes, before the header is complete.
  const Case cases[] = {
      {"three bytes", hex("00 01 00"), NeedMore{}},
      {"a STUN header alone", hex("00 01 00 00 21 12 a4 42 000000000000000000000000"), FrameAt{20, 20}},
      {"a STUN message not yet complete", hex("01 01 00 08 21 12 a4 42 000000000000000000000000 0020"), NeedMore{}},
      {"a STUN length of 2", hex("00 01 00 02 21 12 a4 42"), NotTurn{}},
      {"ChannelData of 5 bytes with its padding", hex("40 00 00 05 0102030405 000000"), FrameAt{9, 12}},
      {"ChannelData of 5 bytes without its padding", hex("40 00 00 05 0102030405"), NeedMore{}},
      {"ChannelData on the highest channel", hex("7f ff 00 00"), FrameAt{4, 4}},
      {"a first byte of 0x80", hex("80 00 00 00"), NotTurn{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = frame_at_front(c.buffer);
    // Stops here on a mismatch, since std::get on the other alternative would throw.
    ASSERT_EQ(found.index(), c.expected.index());
    if (const auto* frame = std::get_if<FrameAt>(&found)) {
      EXPECT_EQ(frame->size, std::get<FrameAt>(c.expected).size);
      EXPECT_EQ(frame->consumed, std::get<FrameAt>(c.expected).consumed);
    }
  }
}

TEST(StreamFraming, FramesComeOffInOrderAcrossReads) {
  const auto stun = hex("00 01 00 04 21 12 a4 42 0102030405060708090a0b0c 8022 0000");
  const auto channel = hex("40 01 00 05 0102030405 000000");
  std::vector<std::uint8_t> stream;
  for (const auto* part : {&stun, &channel, &stun}) stream.insert(stream.end(), part->begin(), part->end());

  StreamFramer framer;
  std::vector<std::vector<std::uint8_t>> frames;
  // Odd-sized reads split every frame somewhere.
  for (std::size_t at = 0; at < stream.size(); at += 7) {
    // The stream is 24 + 12 + 24 = 60 bytes, so the ninth read has only 4 left.
    framer.append(std::span(stream).subspan(at, std::min<std::size_t>(7, stream.size() - at)));
    for (auto next = framer.next(); auto* frame = std::get_if<StreamFramer::Frame>(&next); next = framer.next())
      frames.push_back(frame->bytes);
  }
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], stun);
  EXPECT_EQ(frames[1], hex("40 01 00 05 0102030405"));
  EXPECT_EQ(frames[2], stun);
  // Zero shows that the channel's 3 padding bytes were consumed although its frame leaves them
  // out.
  EXPECT_EQ(framer.buffered(), 0u);

  framer.append(hex("90 00 00 00"));
  EXPECT_TRUE(std::holds_alternative<NotTurn>(framer.next()));
}

}  // namespace
}  // namespace ovindra::webrtc::turn::framing
