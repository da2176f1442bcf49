#include "input/batch_channel.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "input/refusal_throttle.hpp"

namespace ovindra::input {
namespace {

using namespace std::chrono_literals;

const InputBatch kRelease{KeyEvent{false, 0x2A, false}};

TEST(BatchChannel, DeliversWhatWasQueuedBeforeTheLastSenderWent) {
  auto [sender, receiver] = make_batch_channel();
  {
    const BatchSender copy = sender;
    EXPECT_TRUE(copy.send({MoveEvent{1, 2}}));
  }
  EXPECT_TRUE(sender.send(kRelease));
  { [[maybe_unused]] auto gone = std::move(sender); }

  EXPECT_EQ(receiver.receive(), (InputBatch{MoveEvent{1, 2}}));
  EXPECT_EQ(receiver.receive(), kRelease);
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(BatchChannel, ReceiverWaitsForTheNextBatch) {
  auto [sender, receiver] = make_batch_channel();
  std::thread producer([sender = std::move(sender)] {
    std::this_thread::sleep_for(20ms);
    (void)sender.send(kRelease);
  });
  EXPECT_EQ(receiver.receive(), kRelease);
  producer.join();
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(BatchChannel, SendingFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_batch_channel();
  { [[maybe_unused]] auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(kRelease));
}

TEST(RefusalThrottle, LetsOneReportThroughPerTenWholeSeconds) {
  const auto t0 = RefusalThrottle::Clock::time_point{} + 100s;
  RefusalThrottle throttle;
  EXPECT_TRUE(throttle.allow(t0));
  EXPECT_FALSE(throttle.allow(t0 + 3s));
  EXPECT_FALSE(throttle.allow(t0 + 9999ms));
  EXPECT_TRUE(throttle.allow(t0 + 10s));
  EXPECT_FALSE(throttle.allow(t0 + 19s + 999ms));
  EXPECT_TRUE(throttle.allow(t0 + 21s));
}

}  // namespace
}  // namespace ovindra::input
