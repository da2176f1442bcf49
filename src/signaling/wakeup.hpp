#pragma once
// A wake-up between tasks that keeps at most one pending signal. A ring wakes every task that
// waits; one raised while nobody waits ends the next wait at once, and several count as one.
// Waiting consumes nothing but the signal, so a waiter may be abandoned at any time without
// losing what it waited for.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstdint>
#include <list>
#include <mutex>

namespace ovindra::signaling {

class Wakeup {
 public:
  explicit Wakeup(const boost::asio::any_io_executor& executor) : executor_(executor) {}

  // Safe from any thread; a signal raised while one is pending counts once.
  void ring() {
    std::unique_lock held(mutex_);
    if (waiters_.empty()) {
      pending_ = true;
      return;
    }
    std::list<Waiter> woken;
    woken.swap(waiters_);
    held.unlock();
    for (auto& waiter : woken) resume(std::move(waiter), boost::system::error_code());
  }

  // Several tasks may wait at once (the readers of one queue, say). Each looks again at what it
  // waits for after the wake-up, so waking them all loses nothing, where keeping one waiter only
  // ended the others' tasks. A signal kept while nobody waited ends one wait only.
  boost::asio::awaitable<void> wait() {
    // The waiters are kept here rather than in an Asio channel: a channel whose service has shut
    // down still believes its destroyed receiver waits (Boost 1.81), so a task destroyed later
    // with the runtime crashed when it rang. Looking at the signal and storing the waiter happen
    // under one lock, so a ring in between cannot be missed.
    auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [this](auto handler) {
          std::unique_lock held(mutex_);
          if (pending_) {
            pending_ = false;
            held.unlock();
            resume(make_waiter(std::move(handler), 0), boost::system::error_code());
            return;
          }
          const std::uint64_t ticket = ++last_ticket_;
          auto& waiter = waiters_.emplace_back(make_waiter(std::move(handler), ticket));
          // On the erased handler's slot: erasing puts a slot of its own between it and the caller.
          auto slot = waiter.handler.get_cancellation_slot();
          if (slot.is_connected())
            slot.assign([this, ticket](boost::asio::cancellation_type) { abandon(ticket); });
        },
        token);
  }

 private:
  struct Waiter {
    boost::asio::any_io_executor executor;  // the waiting task's
    boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
    std::uint64_t ticket;  // tells this waiter from the others when it is abandoned
  };

  template <class Handler>
  Waiter make_waiter(Handler handler, std::uint64_t ticket) {
    auto executor = boost::asio::get_associated_executor(handler, executor_);
    return Waiter{std::move(executor), std::move(handler), ticket};
  }

  // The cancellation of a wait raced against a ring: it ends without the signal.
  void abandon(std::uint64_t ticket) {
    std::unique_lock held(mutex_);
    const auto found =
        std::find_if(waiters_.begin(), waiters_.end(), [ticket](const Waiter& w) { return w.ticket == ticket; });
    if (found == waiters_.end()) return;
    std::list<Waiter> abandoned;
    abandoned.splice(abandoned.begin(), waiters_, found);
    held.unlock();
    resume(std::move(abandoned.front()), boost::asio::error::operation_aborted);
  }

  // Never inside ring() or wait(): the waiter resumes on its own executor, where its slot is
  // also cleared, away from any cancellation being emitted there.
  static void resume(Waiter waiter, boost::system::error_code outcome) {
    auto executor = std::move(waiter.executor);
    boost::asio::post(executor, [handler = std::move(waiter.handler), outcome]() mutable {
      handler.get_cancellation_slot().clear();
      std::move(handler)(outcome);
    });
  }

  boost::asio::any_io_executor executor_;
  std::mutex mutex_;
  bool pending_ = false;
  std::uint64_t last_ticket_ = 0;
  // A list, so that waiters are never assigned: moving an erased handler by assignment recurses
  // without end in Boost 1.81.
  std::list<Waiter> waiters_;
};

}  // namespace ovindra::signaling
