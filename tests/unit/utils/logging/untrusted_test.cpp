#include "utils/logging/log.hpp"
#include "utils/text/utf8.hpp"

#include <gtest/gtest.h>

namespace ovindra::utils {
namespace {

TEST(Utf8, ReplacesEachInvalidSequenceOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"Привет 🙂", "Привет 🙂"},
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe2\x82", "\uFFFD"},                    // a cut-off sequence is one replacement
      {"\xe2\x82" "A", "\uFFFD" "A"},            // the byte that breaks it starts anew
      {"\xc0\xaf", "\uFFFD\uFFFD"},              // overlong
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},    // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xef\xbf\xbd", "\uFFFD"},                // a real U+FFFD stays
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(text::to_valid_utf8(bytes), text) << bytes;
    EXPECT_EQ(text::is_valid_utf8(bytes), bytes == text) << bytes;
  }
}

TEST(Untrusted, ControlCharactersBecomeSpaces) {
  EXPECT_EQ(logging::untrusted("name\n2025-01-01T00:00:00.000000Z ERROR forged"),
            "name 2025-01-01T00:00:00.000000Z ERROR forged");
  EXPECT_EQ(logging::untrusted(std::string("a\0b\tc\x7f" "d\u0085e\u009f\u00a0f", 15)), "a b c d e \u00a0f");
  EXPECT_EQ(logging::untrusted("\x1b[31mred\xff"), " [31mred\uFFFD");
}

}  // namespace
}  // namespace ovindra::utils
