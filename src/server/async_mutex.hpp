#pragma once
// A lock that a task waits for without blocking its thread and may hold across waits for the
// network. Waiters are served in arrival order. A waiter abandoned at any point (its task was
// cancelled) never keeps the lock: one that was handed the lock without resuming passes it on.

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>

#include "signaling/wakeup.hpp"

namespace ovindra::server {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_) owner_->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_;
  };

  boost::asio::awaitable<Guard> lock();

 private:
  struct Waiter {
    explicit Waiter(const boost::asio::any_io_executor& executor) : bell(executor) {}
    signaling::Wakeup bell;
    bool granted = false;  // under mutex_
  };
  class WaitingPlace;

  void unlock();
  void unlock_held();  // with mutex_ held

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace ovindra::server
