#include "base/locks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace ovindra::base {
namespace {

template <class Lock, class Take>
void fail_while_holding(Lock& lock, Take take) {
  try {
    auto guard = take(lock);
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
}

TEST(StateLocks, AHolderThatFailsPoisonsTheLockForGood) {
  Mutex<int> mutex(1);
  fail_while_holding(mutex, [](auto& m) { return lock(m); });
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto again = lock(mutex);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(), "internal error: state lock poisoned");
  }

  RwLock<int> settings(1);
  fail_while_holding(settings, [](auto& l) { return write(l); });
  EXPECT_FALSE(read(settings).has_value());
  EXPECT_FALSE(write(settings).has_value());
}

TEST(StateLocks, AFailingReaderDoesNotPoison) {
  RwLock<int> settings(1);
  fail_while_holding(settings, [](auto& l) { return read(l); });
  EXPECT_TRUE(read(settings).has_value());
}

TEST(StateLocks, ReadersShareAndAWriterWaitsForBoth) {
  RwLock<int> settings(1);
  auto first = read(settings);
  auto second = read(settings);
  ASSERT_TRUE(first && second);
  auto writer = std::async(std::launch::async, [&] {
    auto guard = write(settings);
    **guard = 2;
  });
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  { auto released = std::move(first); }
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  { auto released = std::move(second); }
  writer.get();
  EXPECT_EQ(**read(settings), 2);
}

}  // namespace
}  // namespace ovindra::base
