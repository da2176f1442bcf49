#include "signaling/wakeup.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "signaling/message_queue.hpp"

namespace ovindra::signaling {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// True when the wake-up came first, false when the time limit did.
asio::awaitable<bool> woken_within(Wakeup& wakeup, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (wakeup.wait() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return outcome.index() == 0;
}

bool run(asio::io_context& io, asio::awaitable<bool> task) {
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return result.get();
}

TEST(Wakeup, ASignalAfterAnAbandonedWaitReachesTheNextWait) {
  asio::io_context io;
  Wakeup wakeup(io.get_executor());
  EXPECT_FALSE(run(io, woken_within(wakeup, 5ms)));
  wakeup.ring();
  EXPECT_TRUE(run(io, woken_within(wakeup, 2s)));
  // Rung twice while nobody waits: one signal.
  wakeup.ring();
  wakeup.ring();
  EXPECT_TRUE(run(io, woken_within(wakeup, 2s)));
  EXPECT_FALSE(run(io, woken_within(wakeup, 5ms)));
}

TEST(Wakeup, ARingFromAnotherThreadWakesAWaiter) {
  asio::io_context io;
  Wakeup wakeup(io.get_executor());
  for (int round = 0; round < 200; ++round) {
    std::thread ringer([&] { wakeup.ring(); });
    const bool woken = run(io, woken_within(wakeup, 5s));
    ringer.join();
    ASSERT_TRUE(woken) << "round " << round;
  }
}

// Tasks that wait on one wake-up together, as the readers of one queue do: a ring wakes all of
// them, and one that gives up leaves the others waiting.
TEST(Wakeup, EveryWaiterWakesAndOneThatGivesUpLeavesTheOthers) {
  asio::io_context io;
  Wakeup wakeup(io.get_executor());
  std::vector<std::optional<bool>> woken(3);
  const std::chrono::milliseconds limits[] = {5ms, 5s, 5s};
  for (std::size_t i = 0; i < woken.size(); ++i)
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> { woken[i] = co_await woken_within(wakeup, limits[i]); },
                   asio::detached);
  io.run_for(100ms);  // the first has given up by now
  EXPECT_EQ(woken[0], false);
  wakeup.ring();
  io.restart();
  io.run_for(1s);
  EXPECT_EQ(woken, (std::vector<std::optional<bool>>{false, true, true}));
}

TEST(Wakeup, ARingFromAnotherThreadWakesEveryWaiter) {
  asio::io_context io;
  Wakeup wakeup(io.get_executor());
  for (int round = 0; round < 100; ++round) {
    int woken = 0;
    const auto wait = [&]() -> asio::awaitable<void> { woken += co_await woken_within(wakeup, 5s); };
    for (int i = 0; i < 2; ++i) asio::co_spawn(io, wait, asio::detached);
    io.restart();
    io.poll();  // both wait before the ring
    std::thread ringer([&] { wakeup.ring(); });
    io.run();
    ringer.join();
    ASSERT_EQ(woken, 2) << "round " << round;
  }
}

// A program that ends while a session waits destroys the suspended tasks with its runtime, in
// the order of the runtime's services; a task destroyed late still rings the wake-ups of its
// queues, whose waiters may have been destroyed already.
TEST(Wakeup, TasksDestroyedWithTheirRuntimeRingNoWaiterThatIsGone) {
  auto io = std::make_unique<asio::io_context>();
  auto timer = std::make_shared<asio::steady_timer>(*io, 1h);  // its service ends after the wake-ups'
  auto [sender, receiver] = make_queue<int>(io->get_executor(), 4);
  asio::co_spawn(*io, [receiver = std::move(receiver)]() mutable -> asio::awaitable<void> { co_await receiver.pop(); },
                 asio::detached);
  asio::co_spawn(*io, [sender = std::move(sender), timer]() mutable -> asio::awaitable<void> {
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  }, asio::detached);
  io->run_for(50ms);
  timer.reset();
  io.reset();
}

}  // namespace
}  // namespace ovindra::signaling
