#include "session/listener/connection_limiter.hpp"

#include <gtest/gtest.h>

namespace ovindra::session::listener {
namespace {

using namespace std::chrono_literals;
using Clock = ConnectionLimiter::Clock;

boost::asio::ip::address address(int last) {
  return boost::asio::ip::make_address("192.168.1." + std::to_string(last));
}

TEST(ConnectionLimiter, AdmitsFivePerAddressAndThirtyInAllWithinAMinute) {
  ConnectionLimiter limiter;
  const Clock::time_point start{};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(limiter.admit(address(1), start + i * 1s), std::nullopt) << i;
  EXPECT_EQ(limiter.admit(address(1), start + 5s), Refusal::Address);
  // Another address is still welcome, also from the same port's neighbour.
  EXPECT_EQ(limiter.admit(address(2), start + 5s), std::nullopt);

  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(limiter.admit(address(10 + i), start + 6s), std::nullopt) << i;
  EXPECT_EQ(limiter.admit(address(100), start + 6s), Refusal::Total);  // the 31st
  EXPECT_EQ(limiter.admit(address(1), start + 6s), Refusal::Total);    // the total is checked first
}

TEST(ConnectionLimiter, AnAdmissionLeavesTheWindowWhenItsAgeInWholeSecondsReachesSixty) {
  ConnectionLimiter limiter;
  const Clock::time_point start{};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(limiter.admit(address(1), start), std::nullopt);
  EXPECT_EQ(limiter.admit(address(1), start + 59999ms), Refusal::Address);
  EXPECT_EQ(limiter.admit(address(1), start + 60s), std::nullopt);
  // The refusals were not counted: only the one admission at 60 s is in the window now.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(limiter.admit(address(1), start + 61s), std::nullopt) << i;
  EXPECT_EQ(limiter.admit(address(1), start + 61s), Refusal::Address);

  for (int i = 0; i < 30; ++i) limiter.admit(address(50 + i), start + 200s);
  EXPECT_EQ(limiter.admit(address(200), start + 259s), Refusal::Total);
  EXPECT_EQ(limiter.admit(address(200), start + 260s), std::nullopt);
}

}  // namespace
}  // namespace ovindra::session::listener
