#pragma once
// Simulated time for the rendezvous service: it moves only when the test advances it, and then
// wakes every task whose deadline has come. The test can wait (in real time) until a task sleeps,
// so it never advances past a deadline nobody waits for yet.

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "server/clock.hpp"
#include "signaling/wakeup.hpp"

namespace ovindra::testing {

class ManualClock : public server::Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;

  TimePoint now() const override {
    std::lock_guard held(mutex_);
    return now_;
  }

  std::int64_t wall_ms() const override {
    return kWallStartMs + std::chrono::duration_cast<std::chrono::milliseconds>(now() - kStart).count();
  }

  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override {
    if (now() >= deadline) co_return;
    auto sleeper = std::make_shared<Sleeper>(co_await boost::asio::this_coro::executor, deadline);
    const int id = add(sleeper);
    struct Leave {
      ManualClock& clock;
      int id;
      ~Leave() { clock.remove(id); }
    } leave{*this, id};
    while (now() < deadline) co_await sleeper->bell.wait();
  }

  // Moves time on and wakes whoever is due.
  void advance(Duration step) {
    std::vector<std::shared_ptr<Sleeper>> due;
    {
      std::lock_guard held(mutex_);
      now_ += step;
      for (auto& [id, sleeper] : sleepers_)
        if (sleeper->deadline <= now_) due.push_back(sleeper);
    }
    for (auto& sleeper : due) sleeper->bell.ring();
  }

  // Waits until some task sleeps until exactly `now() + ahead`; false when none did in time.
  bool wait_for_sleeper(Duration ahead, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock held(mutex_);
    return changed_.wait_for(held, timeout, [&] {
      for (auto& [id, sleeper] : sleepers_)
        if (sleeper->deadline == now_ + ahead) return true;
      return false;
    });
  }

  // The deadlines that tasks sleep until, as offsets from now.
  std::vector<Duration> sleeping() const {
    std::lock_guard held(mutex_);
    std::vector<Duration> out;
    for (auto& [id, sleeper] : sleepers_) out.push_back(sleeper->deadline - now_);
    return out;
  }

  static constexpr std::int64_t kWallStartMs = 1'750'000'000'000;

 private:
  static constexpr TimePoint kStart = TimePoint() + std::chrono::hours(1000);

  struct Sleeper {
    Sleeper(const boost::asio::any_io_executor& executor, TimePoint at) : bell(executor), deadline(at) {}
    signaling::Wakeup bell;
    TimePoint deadline;
  };

  int add(std::shared_ptr<Sleeper> sleeper) {
    std::lock_guard held(mutex_);
    const int id = next_id_++;
    sleepers_.emplace(id, std::move(sleeper));
    changed_.notify_all();
    return id;
  }
  void remove(int id) {
    std::lock_guard held(mutex_);
    sleepers_.erase(id);
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_ = kStart;
  std::map<int, std::shared_ptr<Sleeper>> sleepers_;
  int next_id_ = 0;
};

}  // namespace ovindra::testing
