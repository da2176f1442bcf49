#include "base/expected.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ovindra {
namespace {

Expected<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return unexpected(std::string("not a digit"));
  return c - '0';
}

Expected<int, std::string> sum_of_digits(char a, char b) {
  int x = OVINDRA_TRY(parse_digit(a));
  int y = OVINDRA_TRY(parse_digit(b));
  return x + y;
}

TEST(Expected, TryPropagatesTheFirstError) {
  EXPECT_EQ(*sum_of_digits('2', '3'), 5);
  auto failed = sum_of_digits('x', '3');
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "not a digit");
  EXPECT_EQ(failed.value_or(-1), -1);
}

TEST(Expected, VoidCarriesOnlyAnError) {
  Expected<void, std::string> ok;
  Expected<void, std::string> failed = unexpected(std::string("no"));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no");
}

}  // namespace
}  // namespace ovindra
