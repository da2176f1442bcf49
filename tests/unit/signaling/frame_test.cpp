#include "signaling/lan_tcp/frame.hpp"

#include <gtest/gtest.h>

namespace ovindra::signaling::lan_tcp {
namespace {

std::string header(std::uint32_t length) {
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
          static_cast<char>(length)};
}

// The frames and the error (if any) that `chunks` yield, fed one after the other.
std::pair<std::vector<std::string>, std::string> read_all(FrameReader& reader, const std::vector<std::string>& chunks) {
  std::vector<std::string> frames;
  std::string error;
  for (const auto& chunk : chunks) {
    reader.handle_input(chunk);
    while (auto output = reader.poll_output()) {
      if (auto* frame = std::get_if<std::string>(&*output)) {
        frames.push_back(*frame);
      } else {
        error = std::get<FrameError>(*output).text;
      }
    }
  }
  return {frames, error};
}

TEST(FrameReader, ReadsFramesHoweverTheBytesArrive) {
  const std::string big(kMaxFrameLength, 'x');
  std::vector<std::string> byte_by_byte;
  for (char c : header(3) + "abc") byte_by_byte.emplace_back(1, c);
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {{header(1) + "a"}, {"a"}},
      {{header(3) + "abc" + header(2) + "de"}, {"abc", "de"}},
      {byte_by_byte, {"abc"}},
      {{header(kMaxFrameLength), big.substr(0, 1000), big.substr(1000)}, {big}},
  };
  for (const auto& c : cases) {
    FrameReader reader;
    auto [frames, error] = read_all(reader, c.chunks);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(reader.at_clean_end());
  }
}

TEST(FrameReader, ALengthOutsideTheRangeEndsTheStream) {
  for (std::uint32_t length : {0u, 65537u, 0xFFFFFFFFu}) {
    FrameReader reader;
    auto [frames, error] = read_all(reader, {header(2) + "ok" + header(length) + "more", header(1) + "z"});
    EXPECT_EQ(frames, std::vector<std::string>{"ok"});
    EXPECT_EQ(error, "frame of " + std::to_string(length) + " bytes is outside the allowed range");
    EXPECT_FALSE(reader.at_clean_end());
  }
}

TEST(FrameReader, KnowsWhetherAnEndCutsAFrame) {
  FrameReader reader;
  reader.handle_input(header(5).substr(0, 2));
  EXPECT_TRUE(reader.at_clean_end());  // inside the length bytes
  reader.handle_input(header(5).substr(2) + "ab");
  EXPECT_FALSE(reader.at_clean_end());
}

TEST(FrameEncoder, PrefixesTheLengthAndRefusesTooLargeTexts) {
  EXPECT_EQ(*encode_frame("{}"), header(2) + "{}");
  EXPECT_TRUE(encode_frame(std::string(kMaxFrameLength, 'x')));
  auto refused = encode_frame(std::string(kMaxFrameLength + 1, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "message is too large to send");
}

}  // namespace
}  // namespace ovindra::signaling::lan_tcp
