#pragma once
// A bounded first-in first-out queue between one producing and one consuming task, which may run
// on different threads. Each end knows when the other has been released: a consumer sees the end
// only after every item queued before it, and a producer learns that nobody will take its items.
// Waits are wake-ups followed by a fresh look, so abandoning a wait never loses an item.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "signaling/wakeup.hpp"

namespace ovindra::signaling {

namespace detail {
template <class T>
struct QueueState {
  QueueState(const boost::asio::any_io_executor& executor, std::size_t capacity)
      : capacity(capacity), readable(executor), writable(executor) {}

  std::mutex mutex;
  std::deque<T> items;
  const std::size_t capacity;
  bool sender_open = true;
  bool receiver_open = true;
  Wakeup readable;  // rung on a new item and on the sender's release
  Wakeup writable;  // rung when an item was taken and on the receiver's release
};
}  // namespace detail

enum class PushOutcome { queued, full, closed };

template <class T>
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  QueueSender(QueueSender&&) noexcept = default;
  QueueSender& operator=(QueueSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~QueueSender() { release(); }

  // Waits while the queue is full. False, with the item dropped, once the receiver is gone.
  boost::asio::awaitable<bool> push(T item) {
    for (;;) {
      switch (try_push(item)) {
        case PushOutcome::queued: co_return true;
        case PushOutcome::closed: co_return false;
        case PushOutcome::full: co_await state_->writable.wait();
      }
    }
  }

  // Leaves `item` untouched unless it was queued.
  PushOutcome try_push(T& item) {
    {
      std::lock_guard held(state_->mutex);
      if (!state_->receiver_open) return PushOutcome::closed;
      if (state_->items.size() >= state_->capacity) return PushOutcome::full;
      state_->items.push_back(std::move(item));
    }
    state_->readable.ring();
    return PushOutcome::queued;
  }

  // The receiver takes what is queued and then sees the end.
  void release() {
    if (!state_) return;
    {
      std::lock_guard held(state_->mutex);
      state_->sender_open = false;
    }
    state_->readable.ring();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  struct Taken {
    std::optional<T> item;
    bool ended = false;  // empty, and the sender is gone
  };

  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~QueueReceiver() { release(); }

  Taken try_pop() {
    Taken taken;
    {
      std::lock_guard held(state_->mutex);
      if (state_->items.empty()) {
        taken.ended = !state_->sender_open;
        return taken;
      }
      taken.item = std::move(state_->items.front());
      state_->items.pop_front();
    }
    state_->writable.ring();
    return taken;
  }

  // The next item, or std::nullopt once the queue is empty and the sender gone.
  boost::asio::awaitable<std::optional<T>> pop() {
    for (;;) {
      Taken taken = try_pop();
      if (taken.item || taken.ended) co_return std::move(taken.item);
      co_await state_->readable.wait();
    }
  }

  // Rung whenever try_pop may have something new to say.
  Wakeup& readable() { return state_->readable; }

  void release() {
    if (!state_) return;
    {
      std::lock_guard held(state_->mutex);
      state_->receiver_open = false;
    }
    state_->writable.ring();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(const boost::asio::any_io_executor& executor,
                                                       std::size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>(executor, capacity);
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace ovindra::signaling
