#include "server/async_mutex.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace ovindra::server {

// Holds a waiter's place in the queue; when the waiting task ends without taking the lock, the
// place is given up, or the lock it was handed is passed on.
class AsyncMutex::WaitingPlace {
 public:
  WaitingPlace(AsyncMutex& owner, std::shared_ptr<Waiter> waiter) : owner_(owner), waiter_(std::move(waiter)) {}
  WaitingPlace(const WaitingPlace&) = delete;
  WaitingPlace& operator=(const WaitingPlace&) = delete;
  ~WaitingPlace() {
    if (taken_) return;
    std::lock_guard held(owner_.mutex_);
    if (waiter_->granted) {
      owner_.unlock_held();
    } else {
      auto& queue = owner_.waiters_;
      queue.erase(std::remove(queue.begin(), queue.end(), waiter_), queue.end());
    }
  }

  // True once the lock is this waiter's; from then on the place owns nothing.
  bool take() {
    std::lock_guard held(owner_.mutex_);
    taken_ = waiter_->granted;
    return taken_;
  }
  Waiter& waiter() { return *waiter_; }

 private:
  AsyncMutex& owner_;
  std::shared_ptr<Waiter> waiter_;
  bool taken_ = false;
};

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto waiter = std::make_shared<Waiter>(co_await boost::asio::this_coro::executor);
  {
    std::lock_guard held(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    waiters_.push_back(waiter);
  }
  WaitingPlace place(*this, std::move(waiter));
  while (!place.take()) co_await place.waiter().bell.wait();
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::lock_guard held(mutex_);
  unlock_held();
}

void AsyncMutex::unlock_held() {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  next->granted = true;
  next->bell.ring();
}

}  // namespace ovindra::server
