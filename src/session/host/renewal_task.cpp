/*
 * Runs the renewal as a detached coroutine and passes its outcome back through a Slot. The
 * coroutine and the RenewalTask share the slot, so it outlives whichever goes first.
 */
#include "session/host/renewal_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <exception>
#include <mutex>

namespace ovindra::session::host {

struct RenewalTask::Slot {
  std::mutex mutex;
  std::optional<RenewalOutcome> outcome;
  std::shared_ptr<signaling::Wakeup> finished;

  void deliver(RenewalOutcome value) {
    {
      std::lock_guard held(mutex);
      outcome = std::move(value);
    }
    // Rung after the store and outside the lock, so a woken reader finds the outcome and need not
    // wait for this thread to release the mutex.
    finished->ring();
  }
};

namespace {

boost::asio::awaitable<void> renew(std::shared_ptr<RenewalTask::Slot> slot, boost::asio::awaitable<RenewalResult> renewal) {
  RenewalOutcome outcome;
  // A detached coroutine drops its exceptions; caught here, they still deliver an outcome and
  // ring.
  try {
    auto result = co_await std::move(renewal);
    if (result) outcome = std::move(*result);
    else outcome = RenewalRefused{std::move(result.error())};
  } catch (const std::exception& failure) {
    outcome = RenewalFault{failure.what()};
  } catch (...) {
    outcome = RenewalFault{"unknown exception"};
  }
  slot->deliver(std::move(outcome));
}

}  // namespace

RenewalTask RenewalTask::spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<RenewalResult> renewal,
                               std::shared_ptr<signaling::Wakeup> finished) {
  auto slot = std::make_shared<Slot>();
  slot->finished = std::move(finished);
  boost::asio::co_spawn(executor, renew(slot, std::move(renewal)), boost::asio::detached);
  return RenewalTask(std::move(slot));
}

std::optional<RenewalOutcome> RenewalTask::try_take() {
  std::lock_guard held(slot_->mutex);
  // Empties the slot, so an outcome is taken once.
  return std::exchange(slot_->outcome, std::nullopt);
}

}  // namespace ovindra::session::host
