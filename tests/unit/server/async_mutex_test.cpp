#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/async_mutex.hpp"

namespace ovindra::server {
namespace {

namespace asio = boost::asio;

// Runs what is ready; a context that ran out of work needs a restart before it runs again.
void drain(asio::io_context& io) {
  io.restart();
  io.poll();
}

struct Locking {
  AsyncMutex mutex;
  std::vector<std::string> order;
  std::optional<AsyncMutex::Guard> first;

  // The lock taken and kept, until `first` is reset.
  void hold(asio::io_context& io) {
    asio::co_spawn(io, [this]() -> asio::awaitable<void> { first.emplace(co_await mutex.lock()); }, asio::detached);
    drain(io);
  }

  void lock_on(asio::io_context& io, std::string name, asio::cancellation_slot slot = {}) {
    asio::co_spawn(io, [this, name]() -> asio::awaitable<void> {
      auto held = co_await mutex.lock();
      order.push_back(name);
    }, asio::bind_cancellation_slot(slot, asio::detached));
  }
};

TEST(AsyncMutex, ServesWaitersInTurnAndForgetsOneThatGaveUp) {
  asio::io_context io;
  Locking locking;
  locking.hold(io);
  ASSERT_TRUE(locking.first);
  asio::cancellation_signal give_up;
  locking.lock_on(io, "gave up", give_up.slot());
  locking.lock_on(io, "second");
  locking.lock_on(io, "third");
  drain(io);
  give_up.emit(asio::cancellation_type::terminal);
  drain(io);
  locking.first.reset();
  drain(io);
  EXPECT_EQ(locking.order, (std::vector<std::string>{"second", "third"}));
}

TEST(AsyncMutex, PassesOnALockHandedToAWaiterThatNeverResumed) {
  asio::io_context io;
  Locking locking;
  locking.hold(io);
  auto doomed = std::make_unique<asio::io_context>();
  locking.lock_on(*doomed, "never");
  drain(*doomed);
  locking.lock_on(io, "next");
  drain(io);
  locking.first.reset();  // hands the lock to the waiter on `doomed`
  doomed.reset();  // which ends without running again
  drain(io);
  EXPECT_EQ(locking.order, (std::vector<std::string>{"next"}));
}

}  // namespace
}  // namespace ovindra::server
